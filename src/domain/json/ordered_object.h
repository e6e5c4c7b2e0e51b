#pragma once
// The members of a JSON object in the order the text gives them, for data
// files whose order matters. A key given twice is refused. Pure function.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::domain::json {

using Member = std::pair<std::string, Value>;

Result<std::vector<Member>> parse_ordered_object(std::string_view text);

}  // namespace vurn::domain::json
