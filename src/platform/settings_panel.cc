/*
 * Looks for the settings program folder by folder and starts it detached at a panel. The
 * one-argument open searches PATH and hands the result to the two-argument one, which checks the
 * file again before the launch. Both report the same text when no usable program is found.
 */
#include "platform/settings_panel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/installation/package_files.h"
#include "platform/process/detached_process.h"

namespace vurn::platform {
namespace {

constexpr const char* kUnavailableText = "Settings program unavailable";

bool executable_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Cuts one entry off the front in each round: "/usr/bin:bin:" tries
// "/usr/bin/gnome-control-center", then skips "bin" and the empty last entry and returns nothing.
std::optional<std::string> find_settings_program(std::string_view path_list) {
  while (true) {
    const std::size_t colon = path_list.find(':');
    const std::string_view folder = path_list.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate(folder);
      if (candidate.back() != '/') candidate += '/';
      candidate += kGnomeSettingsProgram;
      if (executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

std::optional<std::string> find_settings_program() {
  const char* path = std::getenv("PATH");
  return find_settings_program(path != nullptr ? std::string_view(path) : std::string_view());
}

Result<void> open_settings_panel(std::string_view panel, std::string_view program) {
  const std::string path(program);
  // Covers paths that did not come from the search: a relative or empty one is refused before
  // stat, and a folder fails S_ISREG even though X_OK would pass.
  if (!executable_file(path)) return fail(kUnavailableText);
  DetachedLaunch launch;
  launch.program = path;
  launch.arguments = {std::string(panel)};
  launch.environment = installation::restrict_child_environment();
  launch.working_directory = "/";
  return spawn_detached(launch);
}

Result<void> open_settings_panel(std::string_view panel) {
  const auto program = find_settings_program();
  if (!program) return fail(kUnavailableText);
  return open_settings_panel(panel, *program);
}

}  // namespace vurn::platform
