#pragma once
// The tables of configuration revisions (one counter per configuration
// item, rows never deleted) and of the fingerprints watched for changes.
// Database thread only.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

// Creates both tables where missing and gives every source and automation
// rule without a revision row the revision its record carries (0 when it
// has none); existing rows are kept. Fails with the database's error text.
[[nodiscard]] Result<void> ensure_revision_tables(sqlite::Connection& connection);

}  // namespace vurn::storage
