#pragma once
// The rule lists a source edit keeps from its config: the five keyword and
// sender lists, each its first 50 texts of 1 to 200 bytes (anything else
// becomes an empty list), and "vip_bypass_quiet" when it is a boolean.

#include "domain/json/value.h"

namespace vurn::app::actions {

domain::json::Object kept_rule_lists(const domain::json::Value& config);

}  // namespace vurn::app::actions
