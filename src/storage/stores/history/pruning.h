#pragma once
// The job store's clean-up statements that the history purges run inside
// their own transaction: receipt tombstones, the search index and the usage
// counters. Each runs on the open connection of the database thread and
// answers the database error text of its first failing statement.

#include <cstdint>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

// Usage counters are kept at least this many local days.
inline constexpr int kMinimumUsageDays = 7;

// An 'expired' tombstone for every receipt whose job is gone and that names
// no remaining external batch; existing tombstones are kept.
[[nodiscard]] Result<void> tombstone_orphan_receipts(sqlite::Connection& connection);

// The same tombstones, for the identifiers listed since the last pass as
// possibly left without a job or batch (then the list is emptied), so that
// a pass reads only their receipts; every receipt where the list is missing.
[[nodiscard]] Result<void> tombstone_removed_receipts(sqlite::Connection& connection);

// Start-up step: the list above with its triggers and the index of the
// receipts by job, filled when any of them was missing.
[[nodiscard]] Result<void> ensure_receipt_orphan_rows(sqlite::Connection& connection);

// A 'cancelled' tombstone for every job that has receipts; existing
// tombstones are kept.
[[nodiscard]] Result<void> tombstone_all_receipts(sqlite::Connection& connection);

// Search rows of jobs that are gone or marked deleted: the whole index read.
[[nodiscard]] Result<void> prune_search_index(sqlite::Connection& connection);

// The same rows, found through the list of jobs removed or marked deleted
// since the last prune, so that a pass after which nothing went reads none;
// the whole index where the list is missing.
[[nodiscard]] Result<void> prune_removed_search_rows(sqlite::Connection& connection);

// Usage rows whose local day lies before today's local date, at `now_ms`,
// minus `days` (at least kMinimumUsageDays).
[[nodiscard]] Result<void> prune_usage_metrics(sqlite::Connection& connection, int days, std::int64_t now_ms);

}  // namespace vurn::storage
