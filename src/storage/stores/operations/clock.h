#pragma once
// The time written into operation rows: milliseconds since the Unix epoch
// from the connection's clock, 0 for a clock set before 1970.

#include <cstdint>

#include "storage/sqlite/connection.h"

namespace vurn::storage::db_operations {

inline std::int64_t current_time_ms(const sqlite::Connection& connection) { return connection.clock().now_ms(); }

}  // namespace vurn::storage::db_operations
