#pragma once
// The interactive uninstall, run by a copy of the console program that the
// installed service program starts: it waits for that program to end,
// removes the installation, then its code files, and tells the user the
// outcome in message boxes (Retry while the code files cannot go yet).
// Blocking: each box and the launcher wait block the calling thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/json/value.h"
#include "platform/message_box.h"

namespace vurn::cli {

inline constexpr std::string_view kUninstallCaption = "VURN";
inline constexpr std::string_view kRemovedText = "VURN was removed. Your messages, settings and credentials were kept.";
inline constexpr std::string_view kRetryText =
    "Close all VURN windows, then choose Retry to remove the remaining program files. Your data is kept.";
inline constexpr std::string_view kRemovalFailedText =
    "VURN removal could not finish. Your data is kept. Check the installation logs before retrying.";

// What the interactive uninstall runs, in its order.
struct UninstallSteps {
  std::function<Result<void>(bool development)> installation_contract;
  std::function<Result<void>(const domain::installation::Binding&, std::uint32_t pid)> launcher_exit;
  std::function<Result<void>(std::string_view data_dir)> uninstall;
  std::function<Result<domain::json::Value>(std::string_view data_dir, std::string_view package)> cleanup;
};

// The steps of this build around `uninstall`, the exact-owner uninstall on
// the console's removal controller.
UninstallSteps uninstall_steps(std::function<Result<void>(std::string_view data_dir)> uninstall);

// {"data_preserved": true, "package_cleanup_pending": …, "removed": true},
// or the failure's text after the error box was shown.
Result<domain::json::Value> interactive_uninstall(std::string_view data_dir, std::optional<std::uint32_t> launcher_pid,
                                                  platform::MessageBox& box, const UninstallSteps& steps);

}  // namespace vurn::cli
