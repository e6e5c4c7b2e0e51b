#include "storage/stores/history/retention.h"

#include "storage/database/discarded_result.h"
#include "storage/stores/history/pruning.h"
#include "storage/sqlite/transaction.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>


namespace vurn::storage {
namespace {

struct PurgeStatement {
  const char* sql;
  bool takes_cutoff;  // ?1 is the cutoff
};

// A ledger row that the expiry of its body still changes. The ledger's
// partial index holds only these, so that a pass reads (and rewrites) none
// of the rows an earlier pass cleared, nor the bodies of the recent ones.
#define VURN_LEDGER_UNCLEARED                                                                                  \
  "(message_json IS NOT NULL OR header_json IS NOT NULL OR body_state IS NOT 'expired' OR body_error IS NOT " \
  "NULL OR analysis_json IS NOT NULL OR error IS NOT NULL OR analysis_state='done')"

// In this order: each later statement relies on what the earlier ones removed.
constexpr std::array<PurgeStatement, 9> kExpiryStatements{{
    // Old mail bodies go; the ledger rows (their identities) stay, and a row
    // whose analysis is running is left alone.
    {"UPDATE mail_ledger SET message_json=NULL,header_json=NULL,body_state='expired',body_error=NULL,"
     "analysis_json=NULL,error=NULL,analysis_state=CASE WHEN analysis_state='done' THEN 'expired' ELSE "
     "analysis_state END WHERE synced_at<?1 AND analysis_state!='working' AND " VURN_LEDGER_UNCLEARED,
     true},
    // Driven by the cached rows, each ledger row looked up by its key: a
    // read of every ledger row's analysis reads its message too, which comes
    // before it in the row.
    {"DELETE FROM mail_language_cache WHERE EXISTS(SELECT 1 FROM mail_ledger l WHERE l.key=mail_language_cache.key "
     "AND l.analysis_json IS NULL)",
     false},
    {"DELETE FROM agent_activity WHERE occurred_at < ?1", true},
    {"DELETE FROM automation_runs WHERE created_at<?1", true},
    // Briefings of old finished jobs first, so that a briefing and the
    // originals only it named can go in the same pass. Only jobs that are
    // briefings are looked at ("+status" keeps the planner off the status
    // index, which holds nearly every job): the texts of the other old jobs
    // are not read.
    {"DELETE FROM briefing_members WHERE briefing_job_id IN (SELECT id FROM jobs WHERE created_at<?1 AND "
     "+status IN ('completed','cancelled','skipped','expired') AND id IN (SELECT briefing_job_id FROM "
     "briefing_members) AND COALESCE(json_extract(data,'$.archived'),0)=0 AND "
     "COALESCE(json_extract(data,'$.deleted'),0)=0)",
     true},
    // Kept: pending reminders, archived and deleted-marked jobs, unfinished
    // jobs and jobs a remaining briefing names.
    {"DELETE FROM jobs WHERE NOT (json_extract(data,'$.kind')='reminder' AND "
     "COALESCE(json_extract(data,'$.handled'),0)=0 AND status!='cancelled') AND created_at<?1 AND "
     "COALESCE(json_extract(data,'$.archived'),0)=0 AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND "
     "+status IN ('completed','cancelled','skipped','expired') AND NOT EXISTS (SELECT 1 FROM briefing_members bm "
     "WHERE bm.original_job_id=jobs.id OR bm.briefing_job_id=jobs.id)",
     true},
    // Kept while a live batch holds the event or a remaining job lists it.
    {"DELETE FROM events WHERE created_at<?1 AND NOT EXISTS (SELECT 1 FROM external_batch_members m JOIN "
     "external_batches b ON b.id=m.batch_id WHERE m.event_id=events.id AND b.state IN "
     "('collecting','ready','recovering','processing')) AND NOT EXISTS (SELECT 1 FROM "
     "job_event_links k WHERE k.event_id=events.id)",
     true},
    // A job made from a batch carries the batch's id.
    {"DELETE FROM external_batches WHERE first_at<?1 AND state IN ('done','cancelled','filtered','expired') AND "
     "NOT EXISTS(SELECT 1 FROM jobs WHERE jobs.id=external_batches.id)",
     true},
    {"UPDATE mail_review_scope_delivery SET summary_text=NULL,detail_text=NULL WHERE NOT EXISTS(SELECT 1 FROM "
     "jobs WHERE jobs.id=mail_review_scope_delivery.job_id OR jobs.id=mail_review_scope_delivery.last_replay_job)",
     false},
}};

// Everything but reminders, the jobs' receipts and the mail ledger's identities.
constexpr const char* kClearBatch =
    "DELETE FROM mail_language_cache;"
    "DELETE FROM external_batches;"
    "DELETE FROM mail_visibility;"
    "DELETE FROM mail_review_scope_delivery;"
    "DELETE FROM mail_review_members;"
    "DELETE FROM mail_reviews;"
    "UPDATE mail_ledger SET message_json=NULL,header_json=NULL,body_state='expired',body_error=NULL,"
    "analysis_json=NULL,error=NULL,claimed_run=NULL,reminded_at=NULL,analysis_state=CASE WHEN "
    "analysis_state='done' THEN 'expired' ELSE 'pending' END;"
    "DELETE FROM briefing_members;"
    "DELETE FROM events WHERE NOT EXISTS(SELECT 1 FROM job_event_links k JOIN jobs j ON j.id=k.job_id WHERE "
    "k.event_id=events.id AND json_extract(j.data,'$.kind')='reminder');"
    "DELETE FROM jobs WHERE json_extract(data,'$.kind')!='reminder';"
    "UPDATE control_operations SET state='cancelled' WHERE principal='automation' AND state='accepted';"
    "UPDATE automation_dispatches SET rule_json=NULL,payload_json=NULL;"
    "DELETE FROM automation_runs;"
    "DELETE FROM meta WHERE key IN ('backlog_pending','backlog_episode','backlog_build');";

// At most 64 pages a pass, so that no pass holds the database thread long.
constexpr const char* kIncrementalVacuum = "PRAGMA incremental_vacuum(64);";

// The page cache while a purge runs. SQLite's default of 2 MiB holds a
// fraction of the pages that an hour's purge changes (each job's row and
// index entries, its events, search rows and triggers' rows), so that it
// writes them to the log before the commit and reads them back, over and
// over; the connection's own size is back once the purge ran.
// Identifiers are random UUIDs, so each removed job and event changes a leaf
// of its own in every index keyed by one: an hour of a 100,000-job history
// changes about 6,000 pages (24 MiB) and reads as many again.
class PurgeCache {
 public:
  explicit PurgeCache(sqlite::Connection& connection) : connection_(connection) {
    auto size = connection.query_row<std::int64_t>("PRAGMA cache_size");
    auto page = connection.query_row<std::int64_t>("PRAGMA page_size");
    if (!size || !page) return;
    // Negative: KiB; positive: pages.
    const std::int64_t kib = *size < 0 ? -*size : *size * *page / 1024;
    if (kib >= kPurgeCacheKib) return;
    if (connection.execute_batch("PRAGMA cache_size=-" + std::to_string(kPurgeCacheKib))) restore_ = *size;
  }
  PurgeCache(const PurgeCache&) = delete;
  PurgeCache& operator=(const PurgeCache&) = delete;
  ~PurgeCache() {
    if (restore_) {
      discard_result("cache_size", connection_.execute_batch("PRAGMA cache_size=" + std::to_string(*restore_)));
    }
  }

 private:
  static constexpr std::int64_t kPurgeCacheKib = 64 * 1024;
  sqlite::Connection& connection_;
  std::optional<std::int64_t> restore_;
};

Result<void> run_expiry_statement(sqlite::Connection& connection, const PurgeStatement& statement,
                                  std::int64_t cutoff_ms) {
  auto done = statement.takes_cutoff ? connection.execute(statement.sql, cutoff_ms)
                                     : connection.execute(statement.sql);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Empties the write-ahead log. A checkpoint of another connection (the
// checkpoint thread's copy) refuses this one at once rather than wait, so
// it is tried again until that copy is done.
void empty_log(sqlite::Connection& connection) {
  constexpr auto kPause = std::chrono::milliseconds(5);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  Result<void> emptied = fail("the log is still in use");
  for (bool first = true; first || std::chrono::steady_clock::now() < until; first = false) {
    if (!first) std::this_thread::sleep_for(kPause);
    // Its first column is 1 when the log could not be emptied.
    auto busy = connection.query_row<std::int64_t>("PRAGMA wal_checkpoint(TRUNCATE)");
    if (busy && *busy == 0) return;
    if (!busy) emptied = std::unexpected(busy.error());
  }
  discard_result("wal_checkpoint", emptied);
}

// After a full clear: switch a file without incremental auto-vacuum to it
// (the rebuild drops every free page), then empty the write-ahead log so that
// the cleared rows do not linger in it. Failures leave the clear in place.
void reclaim_after_clear(sqlite::Connection& connection) {
  // Neither VACUUM nor the checkpoint runs inside a transaction.
  if (!connection.end_shared_transaction()) return;
  auto mode = query_auto_vacuum(connection);
  if (mode && *mode == 2) {
    discard_result("incremental_vacuum", connection.execute_batch(kIncrementalVacuum));
  } else {
    discard_result("vacuum", connection.execute_batch("PRAGMA auto_vacuum=INCREMENTAL; VACUUM;"));
  }
  empty_log(connection);
}

}  // namespace

Result<void> purge_expired_rows(sqlite::Connection& connection, std::int64_t cutoff_ms, std::int64_t now_ms) {
  // Until the free pages are returned too: the changed pages may still wait
  // in the cache for the commit of the thread's batch, and a smaller cache
  // writes them out early to make room.
  const PurgeCache cache(connection);
  {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    for (const PurgeStatement& statement : kExpiryStatements) {
      if (auto ok = run_expiry_statement(connection, statement, cutoff_ms); !ok) return ok;
    }
    if (auto ok = tombstone_removed_receipts(connection); !ok) return ok;
    if (auto ok = prune_removed_search_rows(connection); !ok) return ok;
    if (auto ok = prune_usage_metrics(connection, kUsageRetentionDays, now_ms); !ok) return ok;
    if (auto ok = transaction->commit(); !ok) return ok;
  }
  discard_result("incremental_vacuum", connection.execute_batch(kIncrementalVacuum));
  return {};
}

Result<void> clear_all_history(sqlite::Connection& connection) {
  {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    if (auto ok = tombstone_all_receipts(connection); !ok) return ok;
    if (auto done = connection.execute("DELETE FROM agent_activity"); !done) return std::unexpected(done.error());
    if (auto ok = connection.execute_batch(kClearBatch); !ok) return ok;
    if (auto ok = prune_search_index(connection); !ok) return ok;
    if (auto ok = transaction->commit(); !ok) return ok;
  }
  reclaim_after_clear(connection);
  return {};
}

Result<void> ensure_expiry_indexes(sqlite::Connection& connection) {
  if (auto ok = ensure_receipt_orphan_rows(connection); !ok) return ok;
  return connection.execute_batch(
      "CREATE INDEX IF NOT EXISTS events_created_at ON events(created_at);"
      "CREATE INDEX IF NOT EXISTS agent_activity_time ON agent_activity(occurred_at);"
      // The cascade of a removed event finds its summary inputs here, not
      // by reading all of them for each event.
      "CREATE INDEX IF NOT EXISTS mail_summary_inputs_event ON mail_summary_inputs(event_id);"
      "CREATE INDEX IF NOT EXISTS mail_ledger_uncleared ON mail_ledger(synced_at) WHERE " VURN_LEDGER_UNCLEARED);
}

#undef VURN_LEDGER_UNCLEARED

Result<std::int64_t> query_auto_vacuum(sqlite::Connection& connection) {
  return connection.query_row<std::int64_t>("PRAGMA auto_vacuum");
}

boost::asio::awaitable<Result<void>> purge_expired_history(Database db, std::int64_t cutoff_ms,
                                                           std::int64_t now_ms) {
  auto body = [cutoff_ms, now_ms](sqlite::Connection& connection) {
    return purge_expired_rows(connection, cutoff_ms, now_ms);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> purge_all_history(Database db) {
  auto body = [](sqlite::Connection& connection) { return clear_all_history(connection); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage
