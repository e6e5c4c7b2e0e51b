/*
 * Parsing plain JSON is from_text with Value as the target.
 */
#include "domain/json/record.h"

namespace vurn::domain::json {

Result<Value> parse(std::string_view text) { return from_text<Value>(text); }

}  // namespace vurn::domain::json
