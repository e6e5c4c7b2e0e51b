#include "service/desktop_launch.h"

#include <string>

#include "platform/installation/runtime_role.h"
#include "platform/system_state.h"

namespace vurn::service {

Result<void> launch_desktop_client(const domain::installation::LaunchSpec& launch,
                                   const platform::SystemState& system_state) {
  if (platform::state_locked(system_state.read())) return fail("User session is locked or inactive");
  if (!launch.gui_app) return fail("GUI client path is not configured");
  if (auto ok = platform::installation::check_runtime_role(*launch.gui_app, "client"); !ok) return ok;
  return fail("Cannot launch independent client; inspect the native runtime/container");
}

}  // namespace vurn::service
