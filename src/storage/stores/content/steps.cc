/*
 * Reads, stores and deletes cached step values in content_steps and keeps the job record's
 * completed_steps in line with the rows. The functions that take a connection do the work; the
 * awaitable overloads of the same names own their arguments and run them through Database::call.
 * Both writers follow one path: load the job, check that it still runs this work, change the rows,
 * recount, then save the job. Reading a step does not load the job, so a stored value is returned
 * whatever state the job is in.
 */
#include "storage/stores/content/steps.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"

#include <utility>

namespace vurn::storage::db_content {
namespace {

using domain::model::Job;
using domain::model::JobStatus;

// The attempt id is tested for presence before it is dereferenced, so a job without a current
// attempt matches no id.
bool runs_attempt(const Job& job, std::string_view attempt_id) {
  return job.status == JobStatus::pending_summary && !job.handled && !job.deleted && job.summary_retry.attempt_id &&
         *job.summary_retry.attempt_id == attempt_id;
}

// Counts the rows again instead of adding or subtracting, so the number stays right when an insert
// was ignored or a delete took several rows. It changes only the Job in memory; the caller must
// save it afterwards.
Result<void> recount_steps(sqlite::Connection& connection, Job& job, std::string_view input_key) {
  auto count = connection.query_row<std::int64_t>(
      "SELECT COUNT(*) FROM content_steps WHERE job_id=?1 AND input_key=?2", job.id, input_key);
  if (!count) return std::unexpected(count.error());
  job.content.completed_steps = static_cast<std::uint64_t>(*count);
  return {};
}

}  // namespace

Result<std::optional<domain::json::Value>> content_step(sqlite::Connection& connection, std::string_view job_id,
                                                        std::string_view input_key, std::string_view step) {
  auto text = connection.query_optional<std::string>(
      "SELECT data FROM content_steps WHERE job_id=?1 AND input_key=?2 AND step=?3", job_id, input_key, step);
  if (!text) return std::unexpected(text.error());
  // A missing row is a success with an empty optional, which keeps it apart from a database error.
  // Stored text that does not parse is returned as an error, not as a missing step.
  if (!*text) return std::optional<domain::json::Value>();
  auto value = domain::json::parse(**text);
  if (!value) return std::unexpected(value.error());
  return std::optional<domain::json::Value>(std::move(*value));
}

Result<bool> save_content_step(sqlite::Connection& connection, std::string_view job_id, std::string_view input_key,
                               std::string_view step, const std::optional<std::string>& attempt_id,
                               const domain::json::Value& value, std::int64_t now_ms) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  const bool current = attempt_id ? runs_attempt(*job, *attempt_id)
                                  : (job->content.input_key == input_key || job->content.translation_key == input_key) &&
                                        !job->deleted;
  if (!current) return false;
  const std::string text = domain::json::to_text(value);
  // The sum runs over all input keys of the job, so steps kept from another input use up the same
  // budget. COALESCE is needed because SUM over no rows gives NULL.
  auto total = connection.query_row<std::int64_t>(
      "SELECT COALESCE(SUM(length(data)),0) FROM content_steps WHERE job_id=?1", job_id);
  if (!total) return std::unexpected(total.error());
  // The limit is inclusive. With 4,194,000 already stored, a text of 304 bytes still fits and one
  // of 305 is refused.
  if (*total > kContentBudget - static_cast<std::int64_t>(text.size())) return fail(kContentBudgetText);
  // The primary key is (job_id, input_key, step), so saving a step again keeps the first value and
  // still returns true: the result says that the step is stored, not that this value was written.
  // The values have no column list and must follow the column order of the table.
  auto inserted =
      connection.execute("INSERT OR IGNORE INTO content_steps VALUES(?1,?2,?3,?4)", job_id, input_key, step, text);
  if (!inserted) return std::unexpected(inserted.error());
  if (auto counted = recount_steps(connection, *job, input_key); !counted) return std::unexpected(counted.error());
  // Only work under an attempt id moves started_at. It is set before save_job so that the new time
  // and the new count are stored together.
  if (attempt_id) job->summary_retry.started_at = now_ms;
  if (auto saved = db_jobs::save_job(connection, *job); !saved) return std::unexpected(saved.error());
  return true;
}

Result<void> clear_content_steps(sqlite::Connection& connection, std::string_view job_id,
                                 std::string_view attempt_id, std::string_view input_key, std::string_view step) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  // Both the input and the attempt must match. A mismatch is an error here, while
  // save_content_step answers false for work that is no longer current.
  if (job->content.input_key != input_key || !runs_attempt(*job, attempt_id)) {
    return fail(Error::superseded(kStaleContentWorkText));
  }
  // Rows of other input keys stay. One call can remove several rows, for example the named step,
  // two 'merging:' rows and 'compressing:once', which is why the count is taken afresh below.
  auto deleted = connection.execute(
      "DELETE FROM content_steps WHERE job_id=?1 AND input_key=?2 AND (step=?3 OR step LIKE 'merging:%' OR "
      "step='compressing:once')",
      job_id, input_key, step);
  if (!deleted) return std::unexpected(deleted.error());
  if (auto counted = recount_steps(connection, *job, input_key); !counted) return counted;
  return db_jobs::save_job(connection, *job);
}

boost::asio::awaitable<Result<std::optional<domain::json::Value>>> content_step(const Database& db, std::string job_id,
                                                                               std::string input_key,
                                                                               std::string step) {
  // The lambda owns the strings because the connection overload takes views, which must stay valid
  // until the body runs.
  auto body = [job_id = std::move(job_id), input_key = std::move(input_key),
               step = std::move(step)](sqlite::Connection& connection) {
    return content_step(connection, job_id, input_key, step);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> save_content_step(const Database& db, std::string job_id, std::string input_key,
                                                       std::string step, std::optional<std::string> attempt_id,
                                                       domain::json::Value value) {
  auto body = [job_id = std::move(job_id), input_key = std::move(input_key), step = std::move(step),
               attempt_id = std::move(attempt_id), value = std::move(value)](sqlite::Connection& connection) {
    // The clock is read when the body runs, so started_at gets the time of the write and not the
    // time of the request.
    return save_content_step(connection, job_id, input_key, step, attempt_id, value, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> clear_content_steps(const Database& db, std::string job_id,
                                                         std::string attempt_id, std::string input_key,
                                                         std::string step) {
  auto body = [job_id = std::move(job_id), attempt_id = std::move(attempt_id), input_key = std::move(input_key),
               step = std::move(step)](sqlite::Connection& connection) {
    return clear_content_steps(connection, job_id, attempt_id, input_key, step);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_content
