#pragma once
// The tables of external batches: one row per batch of a debounced webhook
// source and one per distinct content in it.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_external_batches {

// Creates what is missing; a store step.
[[nodiscard]] Result<void> migrate_external_batches(sqlite::Connection& connection);

}  // namespace vurn::storage::db_external_batches
