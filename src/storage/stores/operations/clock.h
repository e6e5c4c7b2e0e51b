#pragma once
// The time written into operation rows: milliseconds since the Unix epoch
// from the system clock, 0 for a clock set before 1970.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vurn::storage::db_operations {

inline std::int64_t current_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace vurn::storage::db_operations
