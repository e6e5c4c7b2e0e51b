#include "service/entry.h"

#include <cerrno>

#include "domain/installation_contract.h"
#include "domain/json/text_writer.h"
#include "domain/text/utf8.h"
#include "platform/installation/installed_trust.h"
#include "service/command_line.h"
#include "service/executor.h"
#include "service/launcher.h"
#include "service/uninstall_helper.h"

namespace vurn::service {
namespace {

constexpr std::string_view kProbe = "--runtime-role";
constexpr const char* kErrorPrefix = kServiceErrorPrefix;

// 0 once the object was written, also when there is no standard output at
// all; 1 when writing to a connected one failed.
int print_runtime_role(std::FILE* out) {
  const std::string line = domain::json::to_text(domain::installation_contract("service")) + "\n";
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  if (std::fflush(out) == 0 && written) return 0;
  return errno == EBADF ? 0 : 1;
}

}  // namespace

Result<void> run(std::span<const std::string> args, std::FILE* err) {
  for (const std::string& arg : args) {
    if (!domain::text::is_valid_utf8(arg)) return fail("Service arguments must be valid Unicode text");
  }
  const LaunchForm form = launch_form(args);
  if (form == LaunchForm::executor) {
    auto options = parse_service_options(args);
    if (!options) return std::unexpected(options.error());
    return run_executor(*options);
  }
  // Started from the desktop, whose environment lacks the install's trust
  // store; before the box, whose toolkit may start threads.
  if (form == LaunchForm::launcher || form == LaunchForm::uninstall) {
    platform::installation::adopt_installed_trust("service");
  }
  // These forms have no caller that reads standard error; a box that could
  // not be shown is said there all the same, before the failure's own line.
  auto box = platform::system_message_box([err](std::string_view why) {
    std::fprintf(err, "%s%.*s\n", kErrorPrefix, static_cast<int>(why.size()), why.data());
  });
  switch (form) {
    case LaunchForm::launcher: return run_installed_launcher(*box);
    case LaunchForm::uninstall: return stage_uninstall_helper(*box);
    case LaunchForm::beta_launcher: return run_beta_launcher(*box);
    case LaunchForm::executor: break;
  }
  return {};
}

int service_main(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (args.size() == 1 && args[0] == kProbe) return print_runtime_role(out);
  auto result = run(args, err);
  if (result) return 0;
  std::fprintf(err, "%s%s\n", kErrorPrefix, result.error().message().c_str());
  return 1;
}

}  // namespace vurn::service
