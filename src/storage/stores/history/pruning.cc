#include "storage/stores/history/pruning.h"

#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/search_index.h"

#include <algorithm>
#include <string>

namespace vurn::storage {
namespace {

Result<void> run(sqlite::Connection& connection, const char* sql) {
  auto done = connection.execute(sql);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Neither a job nor an external batch.
#define VURN_UNCLAIMED(id)                                                                              \
  "NOT EXISTS(SELECT 1 FROM jobs j WHERE j.id=" id ") AND NOT EXISTS(SELECT 1 FROM external_batches b " \
  "WHERE b.id=" id ")"

// The identifiers that receipts may name without a job or batch since the
// last pass, so that a pass reads their receipts instead of every receipt
// ever written (receipts are never deleted). The triggers keep it a
// superset for every writer, in the writer's own transaction: a removed or
// renamed job or batch that receipts name goes in, and so does the
// identifier a receipt is written or moved to while it names neither.
constexpr const char* kOrphanObjectsPresent =
    "SELECT count(*)=8 FROM sqlite_master WHERE name IN ('receipts_job','receipt_orphans','receipt_orphans_job_gone',"
    "'receipt_orphans_job_renamed','receipt_orphans_batch_gone','receipt_orphans_batch_renamed',"
    "'receipt_orphans_written','receipt_orphans_moved')";

// Each trigger adds the id unless it is listed: written so rather than with
// OR IGNORE, which the statement that fires a trigger overrides with its own
// conflict policy.
#define VURN_ORPHAN_ROW(id)                                                                              \
  "INSERT INTO receipt_orphans(job_id) SELECT " id " WHERE NOT EXISTS(SELECT 1 FROM receipt_orphans WHERE " \
  "job_id=" id "); END;"
#define VURN_NAMED(id) "EXISTS(SELECT 1 FROM receipts WHERE job_id=" id ")"
constexpr const char* kOrphanSchema =
    "CREATE INDEX IF NOT EXISTS receipts_job ON receipts(job_id);"
    "CREATE TABLE IF NOT EXISTS receipt_orphans(job_id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS receipt_orphans_job_gone AFTER DELETE ON jobs WHEN " VURN_NAMED("OLD.id")
    " BEGIN " VURN_ORPHAN_ROW("OLD.id")
    "CREATE TRIGGER IF NOT EXISTS receipt_orphans_job_renamed AFTER UPDATE OF id ON jobs WHEN OLD.id IS NOT NEW.id "
    "AND " VURN_NAMED("OLD.id") " BEGIN " VURN_ORPHAN_ROW("OLD.id")
    "CREATE TRIGGER IF NOT EXISTS receipt_orphans_batch_gone AFTER DELETE ON external_batches WHEN "
    VURN_NAMED("OLD.id") " BEGIN " VURN_ORPHAN_ROW("OLD.id")
    "CREATE TRIGGER IF NOT EXISTS receipt_orphans_batch_renamed AFTER UPDATE OF id ON external_batches WHEN OLD.id "
    "IS NOT NEW.id AND " VURN_NAMED("OLD.id") " BEGIN " VURN_ORPHAN_ROW("OLD.id")
    "CREATE TRIGGER IF NOT EXISTS receipt_orphans_written AFTER INSERT ON receipts WHEN " VURN_UNCLAIMED("NEW.job_id")
    " BEGIN " VURN_ORPHAN_ROW("NEW.job_id")
    "CREATE TRIGGER IF NOT EXISTS receipt_orphans_moved AFTER UPDATE OF job_id ON receipts WHEN "
    VURN_UNCLAIMED("NEW.job_id") " BEGIN " VURN_ORPHAN_ROW("NEW.job_id");
#undef VURN_NAMED
#undef VURN_ORPHAN_ROW

// Filled once, when the table or a trigger was missing: every identifier
// that receipts name without a job, batch or tombstone now.
constexpr const char* kFillOrphans =
    "INSERT OR IGNORE INTO receipt_orphans(job_id) SELECT DISTINCT r.job_id FROM receipts r WHERE " VURN_UNCLAIMED(
        "r.job_id") " AND NOT EXISTS(SELECT 1 FROM receipt_tombstones t WHERE t.job_id=r.job_id)";

// As tombstone_orphan_receipts, for the listed identifiers' receipts.
constexpr const char* kTombstoneListed =
    "INSERT OR IGNORE INTO receipt_tombstones SELECT r.job_id,r.source_id,MIN(r.created_at),'expired' FROM "
    "receipt_orphans o CROSS JOIN receipts r ON r.job_id=o.job_id WHERE " VURN_UNCLAIMED("r.job_id") " GROUP BY "
    "r.job_id";
#undef VURN_UNCLAIMED

}  // namespace

Result<void> tombstone_orphan_receipts(sqlite::Connection& connection) {
  return run(connection,
             "INSERT OR IGNORE INTO receipt_tombstones SELECT r.job_id,r.source_id,MIN(r.created_at),'expired' "
             "FROM receipts r WHERE NOT EXISTS(SELECT 1 FROM jobs j WHERE j.id=r.job_id) AND NOT "
             "EXISTS(SELECT 1 FROM external_batches b WHERE b.id=r.job_id) GROUP BY r.job_id");
}

Result<void> ensure_receipt_orphan_rows(sqlite::Connection& connection) {
  auto present = connection.query_row<bool>(kOrphanObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (*present) return {};
  // Created and filled together, or not at all.
  return sqlite::within_savepoint(connection, [](sqlite::Connection& c) -> Result<void> {
    if (auto ok = c.execute_batch(kOrphanSchema); !ok) return ok;
    return run(c, kFillOrphans);
  });
}

Result<void> tombstone_removed_receipts(sqlite::Connection& connection) {
  auto present = connection.query_row<bool>(kOrphanObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (!*present) return tombstone_orphan_receipts(connection);
  if (auto ok = run(connection, kTombstoneListed); !ok) return ok;
  return run(connection, "DELETE FROM receipt_orphans");
}

Result<void> tombstone_all_receipts(sqlite::Connection& connection) {
  return run(connection,
             "INSERT OR IGNORE INTO receipt_tombstones SELECT job_id,source_id,MIN(created_at),'cancelled' "
             "FROM receipts GROUP BY job_id");
}

// The visible jobs are read from the index on the generated is_deleted
// column, not by parsing every job's text.
Result<void> prune_search_index(sqlite::Connection& connection) {
  if (auto ok = run(connection,
                    "DELETE FROM jobs_fts WHERE job_id NOT IN (SELECT id FROM jobs WHERE is_deleted=0)");
      !ok) {
    return ok;
  }
  if (auto ok = run(connection,
                    "DELETE FROM jobs_fts_indexed WHERE job_id NOT IN (SELECT id FROM jobs WHERE is_deleted=0)");
      !ok) {
    return ok;
  }
  return db_jobs::forget_stale_search_rows(connection);
}

Result<void> prune_removed_search_rows(sqlite::Connection& connection) {
  auto pruned = db_jobs::prune_stale_search_rows(connection);
  if (!pruned) return std::unexpected(pruned.error());
  if (!*pruned) return prune_search_index(connection);
  return {};
}

Result<void> prune_usage_metrics(sqlite::Connection& connection, int days, std::int64_t now_ms) {
  // SQLite's own local-time conversion gives the local calendar day; the
  // seconds are floored so that times before the epoch stay on their day.
  std::int64_t seconds = now_ms / 1000;
  if (now_ms % 1000 < 0) --seconds;
  const std::string shift = "-" + std::to_string(std::max(days, kMinimumUsageDays)) + " days";
  auto cutoff = connection.query_row<std::string>("SELECT date(?1,'unixepoch','localtime',?2)", seconds, shift);
  if (!cutoff) return std::unexpected(cutoff.error());
  auto done = connection.execute("DELETE FROM usage_metrics WHERE day < ?1", *cutoff);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace vurn::storage
