#pragma once
// The two launch forms that do not run the service themselves: the
// installed application launcher (no argument) and the beta launcher
// ("--launch-beta" or "--launch-user"). Each makes sure a service runs for
// its data directory and asks it to show the desktop program; a failure is
// shown in a message box captioned "VURN" and then returned.

#include "domain/error.h"
#include "platform/message_box.h"

namespace vurn::service {

inline constexpr const char* kLauncherFailurePrefix = "VURN could not open.\n\n";
// The start of every failure line the service program writes on standard error.
inline constexpr const char* kServiceErrorPrefix = "VURN service: ";

Result<void> run_installed_launcher(platform::MessageBox& box);
Result<void> run_beta_launcher(platform::MessageBox& box);

}  // namespace vurn::service
