#pragma once
// Waiting for the installed service program that started the interactive
// uninstall: the process must run the bound package's "vurn-service" and
// must end within the wait. Blocking (at most the wait); any thread.

#include <chrono>
#include <cstdint>

#include "domain/error.h"
#include "domain/installation/binding.h"

namespace vurn::platform::installation {

inline constexpr std::chrono::milliseconds kLauncherExitWait{20000};

// A process that no longer exists passes at once.
Result<void> check_launcher_exit(const domain::installation::Binding& binding, std::uint32_t pid,
                                 std::chrono::milliseconds wait = kLauncherExitWait);

}  // namespace vurn::platform::installation
