#include "service/entry.h"

#include <cerrno>

#include "domain/installation_contract.h"
#include "domain/json/text_writer.h"
#include "domain/text/utf8.h"
#include "service/command_line.h"
#include "service/executor.h"
#include "service/launcher.h"
#include "service/uninstall_helper.h"

namespace vurn::service {
namespace {

constexpr std::string_view kProbe = "--runtime-role";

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

Result<void> run(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (!domain::text::is_valid_utf8(arg)) return fail("Service arguments must be valid Unicode text");
  }
  switch (launch_form(args)) {
    case LaunchForm::launcher: {
      auto box = platform::system_message_box();
      return run_installed_launcher(*box);
    }
    case LaunchForm::uninstall: {
      auto box = platform::system_message_box();
      return stage_uninstall_helper(*box);
    }
    case LaunchForm::beta_launcher: {
      auto box = platform::system_message_box();
      return run_beta_launcher(*box);
    }
    case LaunchForm::executor: break;
  }
  auto options = parse_service_options(args);
  if (!options) return std::unexpected(options.error());
  return run_executor(*options);
}

int service_main(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (args.size() == 1 && args[0] == kProbe) return print_runtime_role(out);
  auto result = run(args);
  if (result) return 0;
  std::fprintf(err, "VURN service: %s\n", result.error().message().c_str());
  return 1;
}

}  // namespace vurn::service
