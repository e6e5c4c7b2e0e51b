#include "service/desktop_launch.h"

#include <string>

#include "platform/private_entry.h"
#include "platform/system_state.h"

namespace vurn::service {

Result<void> launch_desktop_client(const domain::installation::LaunchSpec& launch,
                                   const platform::SystemState& system_state) {
  if (platform::state_locked(system_state.read())) return fail("User session is locked or inactive");
  if (!launch.gui_app) return fail("GUI client path is not configured");
  const std::string role_file = *launch.gui_app + ".runtime.json";
  if (!platform::private_entry_exists(role_file)) {
    return fail("Runtime role metadata unavailable; build the independent Windows artifacts first");
  }
  return fail("Cannot launch independent client; inspect the native runtime/container");
}

}  // namespace vurn::service
