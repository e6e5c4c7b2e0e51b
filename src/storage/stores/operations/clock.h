#pragma once
// The time written into operation rows: milliseconds since the Unix epoch
// from the system clock, 0 for a clock set before 1970.

#include <cstdint>

#include "platform/wall_clock.h"

namespace vurn::storage::db_operations {

inline std::int64_t current_time_ms() { return platform::unix_now_ms(); }

}  // namespace vurn::storage::db_operations
