#pragma once
// The tables of control operations, their resources and their cancellation
// requests. Rows of these tables are never deleted.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_operations {

// Creates what is missing (no column migration); a store step.
[[nodiscard]] Result<void> migrate_control_operations(sqlite::Connection& connection);

}  // namespace vurn::storage::db_operations
