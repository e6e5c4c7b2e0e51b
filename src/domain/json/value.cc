/*
 * Keeps non-finite numbers out of a value and gives keyed access to object members.
 */
#include "domain/json/value.h"

#include <cmath>

namespace vurn::domain::json {

Value::Value(double d) {
  if (std::isfinite(d)) v_ = d;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

void Value::set(std::string key, Value value) {
  if (is_null()) v_ = Object{};
  // Throws std::bad_variant_access when the value is neither null nor an object.
  as_object().insert_or_assign(std::move(key), std::move(value));
}

}  // namespace vurn::domain::json
