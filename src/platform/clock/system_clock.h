#pragma once
// The clock of the running system: wall time from the system clock, steady
// time and its waits from std::chrono::steady_clock.

#include "runtime/clock.h"

#include <memory>

namespace vurn::platform {

// One shared instance for the process.
std::shared_ptr<const runtime::Clock> system_clock();

}  // namespace vurn::platform
