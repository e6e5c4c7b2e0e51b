#pragma once
// The bodies of the page commands, found by their exact name; the
// synchronous report_operation_failure is in local_commands.h.

#include <string_view>

#include "desktop/commands.h"
#include "desktop/commands/local_commands.h"

namespace vurn::desktop::commands {

// Null for a name without a body in this build.
CommandBody find_body(std::string_view name);

}  // namespace vurn::desktop::commands
