#include "platform/settings_panel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/installation/package_files.h"
#include "platform/process/detached_process.h"

namespace vurn::platform {

Result<void> open_settings_panel(std::string_view panel, std::string_view program) {
  const std::string path(program);
  struct stat st {};
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    return fail("Settings program unavailable");
  }
  DetachedLaunch launch;
  launch.program = path;
  launch.arguments = {std::string(panel)};
  launch.environment = installation::restrict_child_environment();
  launch.working_directory = "/";
  return spawn_detached(launch);
}

}  // namespace vurn::platform
