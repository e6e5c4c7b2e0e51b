#include "storage/stores/history/pruning.h"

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

}  // namespace

Result<void> tombstone_orphan_receipts(sqlite::Connection& connection) {
  return run(connection,
             "INSERT OR IGNORE INTO receipt_tombstones SELECT r.job_id,r.source_id,MIN(r.created_at),'expired' "
             "FROM receipts r WHERE NOT EXISTS(SELECT 1 FROM jobs j WHERE j.id=r.job_id) AND NOT "
             "EXISTS(SELECT 1 FROM external_batches b WHERE b.id=r.job_id) GROUP BY r.job_id");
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
