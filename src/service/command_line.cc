#include "service/command_line.h"

#include <set>
#include <string_view>

namespace vurn::service {

LaunchForm launch_form(std::span<const std::string> args) {
  if (args.empty()) return LaunchForm::launcher;
  if (args.size() == 1) {
    if (args[0] == "--uninstall") return LaunchForm::uninstall;
    if (args[0] == "--launch-beta" || args[0] == "--launch-user") return LaunchForm::beta_launcher;
  }
  return LaunchForm::executor;
}

Result<ServiceOptions> parse_service_options(std::span<const std::string> args) {
  ServiceOptions options;
  std::optional<std::string> data_dir;
  std::optional<std::string> resources;
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (!seen.insert(option).second) return fail("Duplicate Service option");
    std::optional<std::string>* value = nullptr;
    if (option == "--data-dir") value = &data_dir;
    else if (option == "--resources") value = &resources;
    else if (option == "--gui-app") value = &options.gui_app;
    else if (option == "--no-workers") options.workers = false;
    else if (option == "--background") options.background = true;
    else if (option == "--platform-ui") options.platform_ui = true;
    else return fail("Unknown Windows Service option");
    if (value == nullptr) continue;
    // An empty value is taken; the start-up checks refuse it.
    if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1].starts_with('-'))) {
      return fail("Service option requires an absolute path");
    }
    *value = args[++i];
  }
  if (!data_dir) return fail("Explicit --data-dir required for executor arguments");
  if (!resources) return fail("Explicit --resources required");
  options.data_dir = std::move(*data_dir);
  options.resources = std::move(*resources);
  return options;
}

}  // namespace vurn::service
