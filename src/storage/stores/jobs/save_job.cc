/*
 * Writes a job row and what must change with it as one unit. The public functions differ in the
 * time they pass and in what they know of the earlier row. That knowledge travels in Indexing
 * through save, which settles the transaction, to write_job, which writes the row, the completion
 * stamps and the search rows in that order.
 */
#include "storage/stores/jobs/save_job.h"

#include "domain/json/record.h"
#include "storage/database/discarded_result.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/search_index.h"

namespace vurn::storage::db_jobs {

using domain::model::JobStatus;
namespace {

Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// How the search rows follow the write.
struct Indexing {
  const domain::model::Job* stored = nullptr;  // the row as it was, when the caller read it
  bool fresh = false;                          // no row held the job before
};

Result<void> write_job(sqlite::Connection& connection, const domain::model::Job& job, std::int64_t now_ms,
                       Indexing indexing) {
  const std::string data = domain::json::to_text(job);
  if (auto ok = done(connection.execute(
          "INSERT INTO jobs(id,source_id,status,created_at,ready_at,data,in_briefing) VALUES(?1,?2,?3,?4,?5,?6,"
          "EXISTS(SELECT 1 FROM briefing_members WHERE original_job_id=?1)) ON CONFLICT(id) DO UPDATE SET "
          "status=excluded.status,ready_at=excluded.ready_at,data=excluded.data,in_briefing=excluded.in_briefing",
          job.id, job.source_id, job.status, job.created_at, job.ready_at, data));
      !ok) {
    return ok;
  }
  if (job.status == JobStatus::completed) {
    // COALESCE keeps the first time: a job saved as completed at 1000 and again at 2000 leaves
    // reminded_at at 1000. A completed briefing also stamps the mail of its member jobs.
    if (auto ok = done(connection.execute(
            "UPDATE mail_ledger SET reminded_at=COALESCE(reminded_at,?2) WHERE notification_job=?1 OR "
            "notification_job IN (SELECT original_job_id FROM briefing_members WHERE briefing_job_id=?1)",
            job.id, now_ms));
        !ok) {
      return ok;
    }
    if (auto ok = done(connection.execute(
            "INSERT INTO meta(key,value) SELECT 'sample_completed','true' WHERE EXISTS(SELECT 1 FROM meta WHERE "
            "key='sample_job_id' AND value=?1) ON CONFLICT(key) DO UPDATE SET value='true'",
            job.id));
        !ok) {
      return ok;
    }
  }
  // The job row has to be written first: a trigger on jobs_fts_indexed lists a job as stale when
  // no visible row holds its id.
  if (indexing.fresh) return index_new_job(connection, job);
  if (indexing.stored != nullptr) return reindex_changed_job(connection, *indexing.stored, job);
  return reindex_job(connection, job);
}

Result<void> save(sqlite::Connection& connection, const domain::model::Job& job, std::int64_t now_ms,
                  Indexing indexing) {
  // A failed step is not undone here; the caller has to give up its own transaction.
  if (connection.in_transaction()) return write_job(connection, job, now_ms, indexing);
  if (auto ok = connection.execute_batch("SAVEPOINT save_job"); !ok) return ok;
  if (auto written = write_job(connection, job, now_ms, indexing); !written) {
    // ROLLBACK TO leaves the savepoint open, so RELEASE must follow. The error returned stays that
    // of the write.
    storage::discard_result("execute_batch", connection.execute_batch("ROLLBACK TO save_job; RELEASE save_job"));
    return written;
  }
  // Releasing the outermost savepoint commits, and a failed commit can leave the transaction open.
  if (auto released = connection.execute_batch("RELEASE save_job"); !released) {
    sqlite::rollback_if_open(connection);
    return released;
  }
  return {};
}

}  // namespace

Result<void> save_job_at(sqlite::Connection& connection, const domain::model::Job& job, std::int64_t now_ms) {
  return save(connection, job, now_ms, {});
}

// The search text is compared between the two arguments, not with the row, so an outdated `stored`
// could keep old search rows.
Result<void> save_job_change(sqlite::Connection& connection, const domain::model::Job& stored,
                             const domain::model::Job& job, std::int64_t now_ms) {
  return save(connection, job, now_ms, {&stored, false});
}

// For an id already stored, the upsert would still update the row, but the earlier search rows
// would stay beside the new ones.
Result<void> save_new_job(sqlite::Connection& connection, const domain::model::Job& job) {
  return save(connection, job, connection.clock().now_ms(), {nullptr, true});
}

Result<void> save_job(sqlite::Connection& connection, const domain::model::Job& job) {
  return save_job_at(connection, job, connection.clock().now_ms());
}

}  // namespace vurn::storage::db_jobs
