#include "service/desktop_launch.h"

#include <string>

#include "platform/installation/package_files.h"
#include "platform/installation/runtime_role.h"
#include "platform/process/detached_process.h"
#include "platform/system_state.h"

namespace vurn::service {

Result<void> launch_desktop_client(const domain::installation::LaunchSpec& launch,
                                   const platform::SystemState& system_state) {
  if (platform::state_locked(system_state.read())) return fail("User session is locked or inactive");
  if (!launch.gui_app) return fail("GUI client path is not configured");
  const std::string& program = *launch.gui_app;
  if (auto ok = platform::installation::check_runtime_role(program, "client"); !ok) return ok;
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return fail("Client directory unavailable");
  platform::DetachedLaunch command;
  command.program = program;
  command.environment = platform::installation::restrict_child_environment();
  command.environment.push_back("VURN_SERVICE_DATA_DIR=" + launch.data_dir);
  command.working_directory = slash == 0 ? "/" : program.substr(0, slash);
  if (!platform::spawn_detached(command)) {
    return fail("Cannot launch independent client; inspect the native runtime/container");
  }
  return {};
}

}  // namespace vurn::service
