/*
 * Reads a stored job for delivery, edits its wait reason, and clears wait reasons that have ended
 * for many jobs. The asynchronous functions pass a closure that owns its arguments to db.call and
 * hand back its result. wait_text_rule touches no database: it edits the job it is given and
 * answers whether anything changed. The bulk clear relies on a partial index, so
 * ensure_wait_reason_index has to run before the first clear.
 */
#include "storage/stores/jobs/delivery_job.h"

#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/sources/source_change.h"

#include <utility>

namespace vurn::storage::db_jobs {

using domain::model::Job;
using domain::model::JobStatus;
using domain::model::Source;

boost::asio::awaitable<Result<std::optional<Job>>> delivery_job(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) -> Result<std::optional<Job>> {
    auto data = connection.query_optional<std::string>("SELECT data FROM jobs WHERE id=?1", id);
    if (!data) return std::unexpected(data.error());
    // A missing row is a success with no job, while a row that does not parse is an error.
    if (!*data) return std::optional<Job>{};
    auto job = domain::json::from_text<Job>(**data);
    if (!job) return std::unexpected(job.error());
    return db_mail::apply_mail_visibility(connection, std::move(*job), connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

ChangeRule wait_text_rule(std::optional<std::string> wait_text) {
  return [wait_text = std::move(wait_text)](Job& job, std::int64_t) -> Result<bool> {
    const bool waiting =
        job.status == JobStatus::pending_summary || job.status == JobStatus::queued || job.status == JobStatus::paused;
    // The comparison covers none as well, so clearing an already empty reason declines too. A
    // queued job with reason "a" declines "a" and accepts "b"; a playing job declines both.
    if (!waiting || job.wait_reason == wait_text) return false;
    job.wait_reason = wait_text;
    return true;
  };
}

// The waiting jobs that hold a wait reason, in the terms of their partial
// index, so that the clear reads only the jobs that hold one of its reasons.
#define VURN_WAITING_WITH_REASON \
  "status IN ('pending_summary','queued','paused') AND json_extract(data,'$.wait_reason') IS NOT NULL"

// SQLite uses a partial index only when the query's condition implies the index's condition, so
// both statements take the clause from one macro. Changing the clause in one place alone would
// make the INDEXED BY statement fail to prepare.
const char* const kWaitReasonIndexSql =
    "CREATE INDEX IF NOT EXISTS jobs_wait_reason ON jobs(json_extract(data,'$.wait_reason')) WHERE "
    VURN_WAITING_WITH_REASON;
// Only the reason and the change time move, each in its place in the record.
const char* const kClearWaitReasonsSql =
    "UPDATE jobs SET data=json_set(data,'$.wait_reason',NULL,'$.updated_at',?2) WHERE rowid IN (SELECT rowid "
    "FROM jobs INDEXED BY jobs_wait_reason WHERE " VURN_WAITING_WITH_REASON " AND json_extract(data,"
    "'$.wait_reason') IN (SELECT value FROM json_each(?1)) LIMIT ?3)";
#undef VURN_WAITING_WITH_REASON

Result<void> ensure_wait_reason_index(sqlite::Connection& connection) {
  return connection.execute_batch(kWaitReasonIndexSql);
}

// A cleared row no longer meets the index condition, so the next step finds only rows that still
// need the change.
Result<std::size_t> clear_wait_reasons_step(sqlite::Connection& connection, const std::string& reasons,
                                            std::int64_t now_ms, std::size_t limit) {
  return connection.execute(kClearWaitReasonsSql, reasons, now_ms, static_cast<std::int64_t>(limit));
}

boost::asio::awaitable<Result<std::size_t>> clear_wait_reasons(const Database& db, std::vector<std::string> reasons) {
  const std::string listed = domain::json::to_text(reasons);
  std::size_t cleared = 0;
  // One job a step, so that the jobs sent meanwhile wait for one step only.
  for (;;) {
    // Each step's closure is moved away, so it takes its own copy of the list.
    auto body = [listed](sqlite::Connection& connection) {
      return clear_wait_reasons_step(connection, listed, connection.clock().now_ms(), kClearWaitReasonsStep);
    };
    auto step = co_await db.call(std::move(body));
    if (!step) co_return std::unexpected(step.error());
    cleared += *step;
    // A short step means nothing is left. With 600 matching jobs the steps change 256, 256 and 88;
    // with 512 a third step that changes 0 ends the loop.
    if (*step < kClearWaitReasonsStep) co_return cleared;
  }
}

boost::asio::awaitable<Result<std::optional<Source>>> source_by_id(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) { return db_sources::find_source(connection, id); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
