#include "service/desktop_launch.h"

#include <sys/stat.h>

#include <string>

#include "platform/system_state.h"

namespace vurn::service {

Result<void> launch_desktop_client(const domain::installation::LaunchSpec& launch,
                                   const platform::SystemState& system_state) {
  if (platform::state_locked(system_state.read())) return fail("User session is locked or inactive");
  if (!launch.gui_app) return fail("GUI client path is not configured");
  const std::string role_file = *launch.gui_app + ".runtime.json";
  struct stat info {};
  if (::lstat(role_file.c_str(), &info) != 0) {
    return fail("Runtime role metadata unavailable; build the independent Windows artifacts first");
  }
  return fail("Cannot launch independent client; inspect the native runtime/container");
}

}  // namespace vurn::service
