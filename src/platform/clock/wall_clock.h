#pragma once
// The system clock as the stores record time.

#include <cstdint>

namespace vurn::platform {

// Whole milliseconds since the Unix epoch, truncated; 0 before the epoch.
std::int64_t unix_now_ms();

}  // namespace vurn::platform
