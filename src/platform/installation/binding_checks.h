#pragma once
// The checks that decide whether a bound installation may be activated: its
// whole state (publication, binding, receipt, package), the package against
// what the binding recorded, and the running service against the binding.
// Blocking; reads only; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/launch_record.h"
#include "platform/installation/package_verification.h"

namespace vurn::platform::installation {

// The verified package is still the one the binding recorded. Pure.
Result<void> check_installed_package_unchanged(const domain::installation::Binding& binding,
                                               const VerifiedPackage& package);

struct InstallationState {
  domain::installation::Binding binding;
  VerifiedPackage package;
};
// The refusals of a data directory that is not (or not yet) bound.
inline constexpr const char* kPublicationPendingText =
    "Installation publication is pending; reconcile before client/host activation";
inline constexpr const char* kNotBoundText = "Windows installation is not bound";
inline constexpr const char* kRecoveryRequiredText = "Windows installation recovery required; executor remains stopped";
// The whole installation of a bound data directory, before it is activated.
Result<InstallationState> check_installation_state(std::string_view data_dir);

// How the installed service of a binding is launched.
domain::installation::LaunchSpec binding_launch_spec(const domain::installation::Binding& binding);

// What the running service was started with, as it was given.
struct HostArguments {
  std::string executable;  // canonical path of the running program
  std::string resources;
  std::optional<std::string> gui_app;
  bool workers = false;
  bool platform_ui = false;
};
// The running service is the bound package's, started as the binding says.
Result<void> check_host_arguments(const domain::installation::Binding& binding, const HostArguments& host);

}  // namespace vurn::platform::installation
