#include "cli/uninstall_ui.h"

#include <string>

#include "cli/package_cleanup.h"
#include "platform/installation/inspected_package.h"
#include "platform/installation/launcher_exit.h"
#include "platform/installation/ownership.h"

namespace vurn::cli {
namespace {

namespace json = domain::json;

// Steps 1 to 5: the owner, its kind, the guard, the launcher, the uninstall.
Result<domain::installation::Binding> remove_installation(std::string_view data_dir,
                                                          std::optional<std::uint32_t> launcher_pid,
                                                          const UninstallSteps& steps) {
  auto record = platform::installation::read_owned_binding(data_dir);
  if (!record) return std::unexpected(record.error());
  if (!*record) return fail("Installed owner is unavailable");
  const domain::installation::Binding binding = **record;
  if (binding.development) return fail("Interactive uninstall requires production ownership");
  if (auto ok = steps.installation_contract(binding.development); !ok) return std::unexpected(ok.error());
  if (launcher_pid) {
    if (auto ok = steps.launcher_exit(binding, *launcher_pid); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = steps.uninstall(data_dir); !ok) return std::unexpected(ok.error());
  return binding;
}

}  // namespace

UninstallSteps uninstall_steps(std::function<Result<void>(std::string_view data_dir)> uninstall) {
  return UninstallSteps{
      // A probe: the guard is let go at once, the uninstall takes its own.
      [](bool development) -> Result<void> {
        auto guard = platform::installation::installation_contract(development);
        if (!guard) return std::unexpected(guard.error());
        return {};
      },
      [](const domain::installation::Binding& binding, std::uint32_t pid) {
        return platform::installation::check_launcher_exit(binding, pid);
      },
      std::move(uninstall),
      [](std::string_view data_dir, std::string_view package) { return cleanup_package(data_dir, package); },
  };
}

Result<json::Value> interactive_uninstall(std::string_view data_dir, std::optional<std::uint32_t> launcher_pid,
                                          platform::MessageBox& box, const UninstallSteps& steps) {
  auto binding = remove_installation(data_dir, launcher_pid, steps);
  if (!binding) {
    box.show_error(kUninstallCaption, kRemovalFailedText);
    return std::unexpected(binding.error());
  }
  bool pending = false;
  for (;;) {
    if (steps.cleanup(data_dir, binding->package)) {
      box.show_information(kUninstallCaption, kRemovedText);
      break;
    }
    if (!box.ask_retry(kUninstallCaption, kRetryText)) {
      pending = true;
      break;
    }
  }
  return json::Value(json::Object{{"data_preserved", json::Value(true)},
                                  {"package_cleanup_pending", json::Value(pending)},
                                  {"removed", json::Value(true)}});
}

}  // namespace vurn::cli
