/*
 * Hands out the AI summary attempts of a waiting job, one at a time, and records the ones that
 * failed. A claim loads the job, turns it down unless it is due and unoccupied, then saves a new
 * attempt id, start time and count in its summary_retry. The caller carries that id back inside
 * the SummaryClaim, and a failure is written only while the job still holds it, so a late report
 * of a replaced attempt changes nothing. The coroutines at the end run the same bodies through
 * Database::call.
 */
#include "storage/stores/jobs/summary_attempts.h"

#include "domain/model/job.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/sources/sender_only.h"

#include <utility>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobStatus;
using domain::model::SummaryRetry;

constexpr std::uint32_t kLastClaimedAttempts = 2;  // at most 3 attempts are ever claimed

// The event ids must match in order as well as in content, so a job whose events changed since the
// caller read it is neither claimed nor failed on behalf of the old set.
bool pending_for(const Job& job, const std::vector<std::string>& event_ids) {
  return job.status == JobStatus::pending_summary && !job.handled && job.event_ids == event_ids;
}

// Answers "no claim" although the job was written, so callers cannot tell a recorded timeout from
// a plain refusal by the result.
Result<std::optional<SummaryClaim>> record_timeout(sqlite::Connection& connection, Job& job, std::int64_t now_ms) {
  SummaryRetry::schedule(job, domain::model::provider_timeout_failure(), now_ms);
  if (auto saved = save_job_at(connection, job, now_ms); !saved) return std::unexpected(saved.error());
  return std::nullopt;
}

}  // namespace

Result<std::optional<SummaryClaim>> claim_summary_attempt_body(sqlite::Connection& connection, std::string_view id,
                                                               const std::vector<std::string>& event_ids,
                                                               std::int64_t now_ms, std::int64_t lease_ms) {
  auto job = load_job(connection, id);
  if (!job) return std::unexpected(job.error());
  auto sender_only = db_sources::job_is_sender_only(connection, *job);
  if (!sender_only) return std::unexpected(sender_only.error());
  if (*sender_only) return std::nullopt;
  SummaryRetry& retry = job->summary_retry;
  // A parked job stops here too: its ready time is the largest int64, which is later than any real
  // `now_ms`.
  if (!pending_for(*job, event_ids) || job->ready_at > now_ms || retry.mail_reload_id) return std::nullopt;

  // An attempt id without a start time has no lease to judge, so it counts as lost.
  if (retry.attempt_id) {
    if (retry.started_at && domain::model::within_summary_lease(*retry.started_at, now_ms, lease_ms)) return std::nullopt;
    return record_timeout(connection, *job, now_ms);  // the attempt was lost
  }
  // The count is read before this claim adds to it: a stored 2 passes and becomes attempt 3, a
  // stored 3 is recorded as timed out.
  if (retry.attempts > kLastClaimedAttempts) return record_timeout(connection, *job, now_ms);

  auto attempt_id = platform::random_uuid_v4();
  if (!attempt_id) return fail(db::kRandomUnavailableText);
  // The attempt is counted and saved before the caller gets the claim, so one that is lost midway
  // still uses up its number.
  retry.attempts += 1;
  retry.attempt_id = *attempt_id;
  retry.started_at = now_ms;
  retry.failure_kind.reset();
  job->error.reset();
  job->wait_reason = kSummaryInProgressReason;
  job->updated_at = now_ms;
  if (auto saved = save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
  return SummaryClaim{std::string(id), job->event_ids, *attempt_id, retry.attempts};
}

Result<bool> mark_summary_retry_body(sqlite::Connection& connection, const SummaryClaim& claim,
                                     const domain::model::SummaryFailure& failure, std::int64_t now_ms) {
  auto job = load_job(connection, claim.job_id);
  if (!job) return std::unexpected(job.error());
  // A job that holds no attempt id compares unequal to the claim's text, so it also ends here.
  if (!pending_for(*job, claim.event_ids) || job->summary_retry.attempt_id != claim.attempt_id) return false;
  SummaryRetry::schedule(*job, failure, now_ms);
  if (auto saved = save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
  return true;
}

boost::asio::awaitable<Result<std::optional<SummaryClaim>>> claim_summary_attempt(const Database& db, std::string id,
                                                                                  std::vector<std::string> event_ids,
                                                                                  std::int64_t now_ms,
                                                                                  std::int64_t lease_ms) {
  auto body = [id = std::move(id), event_ids = std::move(event_ids), now_ms, lease_ms](sqlite::Connection& connection) {
    return claim_summary_attempt_body(connection, id, event_ids, now_ms, lease_ms);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> mark_summary_retry(const Database& db, SummaryClaim claim,
                                                        domain::model::SummaryFailure failure, std::int64_t now_ms) {
  auto body = [claim = std::move(claim), failure = std::move(failure), now_ms](sqlite::Connection& connection) {
    return mark_summary_retry_body(connection, claim, failure, now_ms);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
