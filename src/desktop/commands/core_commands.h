#pragma once
// What the core commands change in a result before the page sees it.

#include "domain/json/value.h"

namespace vurn::desktop::commands {

// The state snapshot with `capabilities.mcp_setup` set to true: a null
// snapshot counts as an empty object, a missing or null `capabilities` as an
// empty one; other members stay. A snapshot or `capabilities` of another
// type is handed back unchanged.
domain::json::Value with_mcp_setup(domain::json::Value snapshot);

}  // namespace vurn::desktop::commands
