#include "cli/usage.h"

#include <string_view>

#include "cli/routes.h"

namespace vurn::cli {
namespace {

constexpr std::string_view kHead =
    "VURN CLI\n"
    "\n"
    "vurn --data-dir ABSOLUTE FAMILY ACTION [--params-stdin|--unlock-stdin] [--request-key KEY] [--expected-revision N]\n"
    "vurn --data-dir ABSOLUTE call METHOD [options]\n"
    "vurn --data-dir ABSOLUTE actions\n"
    "\n"
    "vurn mcp\n"
    "vurn hook claude|codex|cursor|opencode|gemini|copilot  (JSON on stdin, notification only)\n"
    "\n";

// The paragraph after the family lines, with its line end.
constexpr std::string_view kTail =
    "On macOS, installed packages resolve their bound ~/.vurn by default; development binaries require --data-dir. "
    "Windows installed executables resolve the protected user default; development/setup requires explicit --data-dir. "
    "service install/rollback require --package and explicit --target-app. "
    "--no-start publishes without starting; --no-workers/--no-supervisor are macOS development installation policies and require --allow-development-package with private fixture data/HOME. "
    "Windows development install requires --allow-development-package --no-workers and its UUID supervisor; production publication is unavailable. "
    "service installation-status reads the private binding. "
    "On macOS, service archive-previous moves only matching signed VURN.previous-UUID.app bundles into .vurn-archives.noindex beside the installed app, without stopping the Service or modifying business data. "
    "Successful installs/reconciliation archive their predecessor automatically; previous_app returns its archived path. "
    "service reconcile-install finishes a stopped interrupted installation forward, preserving current DB/credentials; --no-start keeps it stopped. "
    "Windows identity deployment with an unknown outcome is observed before any retry; --retry-identity-registration explicitly permits another exact request only after native completion has been checked. "
    "Windows service uninstall/reconcile-uninstall retain data and a current backup; --retry-identity-removal permits an exact removal retry only after native completion is checked. "
    "service cleanup-package requires explicit --package, a stopped owner and a separate CLI outside that code directory; it removes only captured code, refuses live images/unknown files, and is resumable. "
    "Reinstall preserved data with explicit service install; ordinary startup refuses an uninstalled tombstone. "
    "service package-check --package ABSOLUTE validates the signed Service bundle without opening business storage or installing it. "
    "--allow-development-package permits explicit development fixture inspection/installation only. "
    "Secrets and parameters are JSON on stdin. "
    "--unlock-stdin accepts {\"password\":\"...\",\"params\":{...}} and unlocks only this command's connection. "
    "Settings writes require a revision from settings get. "
    "Reuse write request keys after a lost response. "
    "Operation follow prints JSON lines and stops at a terminal state. "
    "Cancellation requests do not undo effects; a started operation can finish with outcome_unknown. "
    "Queries never start the service. "
    "Offline service backup/prepare/reconcile/recovery-status use canonical data paths, require the executor stopped and never start workers or restore old data. "
    "On Windows, service migrate also requires explicit --legacy-executable and --legacy-credentials-dir; it fences that old image and converts only the staged copy. "
    "service migrate --legacy-data-dir ABSOLUTE copies a stopped legacy dataset only into a new --data-dir, preserves the original and retains its executor lock on later Service starts. "
    "Explicit service start/restart accepts --resources, --service-binary, --gui-app and isolated-test --no-workers/--platform-ui options. "
    "devices preview holds an explicit console preview lease, prints frame JSON lines and supports --count. "
    "Raw preview commands require a live visible owner lease. "
    "Device authorization may display native UI."
    "\n";

}  // namespace

std::string print_usage() {
  std::string text(kHead);
  std::string_view family;
  for (const cli_routes::CliRoute& route : cli_routes::route_table()) {
    if (route.family != family) {
      if (!family.empty()) text += '\n';
      family = route.family;
      text += family;
      text += ':';
    }
    text += ' ';
    text += route.action;
  }
  text += "\n\n";
  text += kTail;
  return text;
}

}  // namespace vurn::cli
