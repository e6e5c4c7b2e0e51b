/*
 * Settles jobs whose work was cut off: summaries first, then pending readings, which become
 * failed, then speech in progress, which becomes interrupted. All steps share one timestamp, and
 * the first error ends the run with the later steps undone.
 */
#include "storage/stores/jobs/startup_recovery.h"

#include "storage/database/database.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/jobs/summary_recovery.h"

namespace vurn::storage::db_jobs {

using domain::model::Job;
using domain::model::JobStatus;

Result<void> recover_interrupted_jobs_body(sqlite::Connection& connection, std::int64_t now_ms) {
  if (auto repaired = recover_summary_jobs_at(connection, now_ms); !repaired) return repaired;

  auto reading =
      query_jobs(connection, "SELECT data FROM jobs WHERE json_extract(data,'$.content.reading.state')='pending'");
  if (!reading) return std::unexpected(reading.error());
  for (Job& job : *reading) {
    job.content.reading.state = domain::model::ReadingState::failed;
    // Cleared along with the state, so the failed reading no longer carries the token of the
    // interrupted attempt.
    job.content.reading.token.reset();
    job.content.reading.error = kReadingInterruptedText;
    if (auto saved = save_job_at(connection, job, now_ms); !saved) return saved;
  }

  // Read after the reading step, so a job in both selections carries both changes.
  auto speaking = query_jobs(connection, "SELECT data FROM jobs WHERE status IN ('playing','paused','synthesizing')");
  if (!speaking) return std::unexpected(speaking.error());
  for (Job& job : *speaking) {
    job.status = JobStatus::interrupted;
    // The text depends on whether parts were prepared; job.speech itself is not changed, so its
    // parts and position remain.
    job.error = job.speech.parts.empty() ? kReplayManuallyText : kSpeechPartsInterruptedText;
    job.wait_reason.reset();
    job.updated_at = now_ms;
    if (auto saved = save_job_at(connection, job, now_ms); !saved) return saved;
  }
  return {};
}

boost::asio::awaitable<Result<void>> recover_interrupted_jobs(const Database& db) {
  auto body = [](sqlite::Connection& connection) {
    // The clock is read when the body runs, not when the coroutine is called, and once, so every
    // job saved gets the same time.
    return recover_interrupted_jobs_body(connection, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
