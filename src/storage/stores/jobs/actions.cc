/*
 * Holds the state changes behind job and player actions, most of them as rules: closures that edit
 * a loaded Job in memory and answer true for a change, false to decline, or a failure whose text
 * says why. A rule makes its checks before its first assignment, so a declined or refused job is
 * still as it was loaded. The coroutines below build one rule each and pass it to apply_job_rule
 * with the job's id. The summary retry also needs the connection, to look up a batch's expiry, so
 * it loads, checks, saves and commits in its own transaction.
 */
#include "storage/stores/jobs/actions.h"

#include "domain/model/summary_retry.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/batches/collecting.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"

#include <utility>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::is_final_status;

// Either sign is enough: a job marked handled counts as over even while its status is still open.
bool ended_or_handled(const Job& job) { return is_final_status(job.status) || job.handled; }
// Adds the deleted mark to the test. The pause and end rules for held jobs use this one; the
// recheck and the requeue after playback use the looser one above.
bool held_job_left_alone(const Job& job) { return ended_or_handled(job) || job.deleted; }

// A job that already has text needs no summary. The flag decides for webhook batches: one without
// text becomes queued through queue_now_rule, but pending_summary through the summary retry.
bool waits_for_summary(const Job& job, bool with_webhook_batch) {
  if (!job.text.empty()) return false;
  const auto kind = job.kind.value();
  return kind == JobKind::briefing || kind == JobKind::event || (with_webhook_batch && kind == JobKind::webhook_batch);
}

// Whether the retry may go on (true), has nothing to do (false), or is refused.
Result<bool> retry_allowed(const Job& job, std::int64_t requested_at) {
  // The order of the checks decides which text the user gets. An expiry equal to the request time
  // already counts as expired: 1000 against 1000 is refused, 1001 is not. A job without an expiry
  // passes.
  if (job.expires_at && *job.expires_at <= requested_at) return fail(kRetryExpiredText);
  if (job.handled || is_final_status(job.status) || job.deleted) return fail(kRetryEndedText);
  const auto& retry = job.summary_retry;
  if (retry.mail_reload_id) return fail(kRetryMailReloadText);
  // An attempt blocks the retry only while its lease holds, so one that never reported back cannot
  // block it for good.
  if (retry.attempt_id && retry.started_at &&
      domain::model::within_summary_lease(*retry.started_at, requested_at)) {
    return fail(kRetryBusyText);
  }
  if (job.status == JobStatus::failed) return true;
  // An interrupted job qualifies only if it has speech parts.
  if (job.status == JobStatus::interrupted) {
    if (job.speech.parts.empty()) return fail(kRetryStateText);
    return true;
  }
  // An attempt found here has outlived its lease or has no start time, as a running one was
  // refused above.
  if (job.status == JobStatus::pending_summary) return retry.attempt_id.has_value() || job.error.has_value();
  return fail(kRetryStateText);
}

}  // namespace

ChangeRule recheck_source_rules_rule() {
  return [](Job& job, std::int64_t now_ms) -> Result<bool> {
    // A deleted job is not exempt here. Whether it has text alone picks the status, whatever its
    // kind.
    if (ended_or_handled(job)) return false;
    job.status = job.text.empty() ? JobStatus::pending_summary : JobStatus::queued;
    job.wait_reason = kSourceRulesChangedReason;
    job.ready_at = now_ms;
    return true;
  };
}

ChangeRule cancel_rule() { return set_status_rule(JobStatus::cancelled); }

// Applies whatever state the job is in, handled or finished included; end_held_rule is the variant
// that leaves those alone.
ChangeRule set_status_rule(JobStatus status) {
  return [status](Job& job, std::int64_t) -> Result<bool> {
    job.status = status;
    job.wait_reason.reset();
    return true;
  };
}

// Replaces the whole list rather than adding to it.
ChangeRule set_event_ids_rule(std::vector<std::string> event_ids) {
  return [event_ids = std::move(event_ids)](Job& job, std::int64_t) -> Result<bool> {
    job.event_ids = event_ids;
    return true;
  };
}

ChangeRule queue_now_rule() {
  return [](Job& job, std::int64_t now_ms) -> Result<bool> {
    // Only the handled mark refuses. A failed or cancelled job that is not handled can be queued
    // again.
    if (job.handled) return fail(kAlreadyHandledText);
    job.status = waits_for_summary(job, false) ? JobStatus::pending_summary : JobStatus::queued;
    job.error.reset();
    job.wait_reason.reset();
    // A past expiry left in place would make claim_for_caption_rule decline the job.
    job.expires_at.reset();
    job.ready_at = now_ms;
    job.merge_until = now_ms;
    return true;
  };
}

ChangeRule postpone_reminder_rule(std::int64_t ready_at) {
  return [ready_at](Job& job, std::int64_t) -> Result<bool> {
    // Cancelled is the only status ruled out, so a reminder that was already spoken but not
    // handled can still be postponed.
    if (job.kind != JobKind::reminder || job.deleted || job.handled || job.status == JobStatus::cancelled) {
      return fail(kOnlyOpenRemindersText);
    }
    job.ready_at = ready_at;
    job.status = JobStatus::queued;
    job.wait_reason.reset();
    job.error.reset();
    // Forgets the earlier playback, so that the postponed reminder carries no progress or run id
    // from it.
    job.speech = domain::model::SpeechProgress{};
    job.playback_run_id.clear();
    return true;
  };
}

ChangeRule pause_held_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    if (held_job_left_alone(job)) return false;
    job.status = JobStatus::paused;
    job.wait_reason = kManualPauseReason;
    return true;
  };
}

// Unlike pause_held_rule, makes no check of its own and never declines.
ChangeRule pause_playing_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    job.status = JobStatus::paused;
    job.wait_reason = kManualPauseReason;
    return true;
  };
}

ChangeRule resume_paused_rule() {
  return [](Job& job, std::int64_t now_ms) -> Result<bool> {
    // Anything but a paused job is declined, so a repeated resume changes nothing and leaves
    // ready_at alone.
    if (job.status != JobStatus::paused || job.handled || job.deleted) return false;
    job.status = JobStatus::queued;
    job.wait_reason.reset();
    job.ready_at = now_ms;
    return true;
  };
}

ChangeRule end_held_rule(JobStatus status) {
  return [status](Job& job, std::int64_t) -> Result<bool> {
    if (held_job_left_alone(job)) return false;
    job.status = status;
    job.wait_reason.reset();
    return true;
  };
}

ChangeRule requeue_after_playback_rule(std::string wait_reason) {
  return [wait_reason = std::move(wait_reason)](Job& job, std::int64_t now_ms) -> Result<bool> {
    if (ended_or_handled(job)) return false;  // a deleted job still goes back
    job.status = JobStatus::queued;
    job.wait_reason = wait_reason;
    job.ready_at = now_ms;
    return true;
  };
}

// In these coroutines the id is taken by value, as the body may first run after the caller's
// string is gone; `db` is a reference and must outlive the call.
boost::asio::awaitable<Result<void>> recheck_source_rules(const Database& db, std::string id) {
  ChangeRule rule = recheck_source_rules_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> mark_job_cancelled(const Database& db, std::string id) {
  ChangeRule rule = cancel_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> set_job_status(const Database& db, std::string id, JobStatus status) {
  ChangeRule rule = set_status_rule(status);
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> set_job_event_ids(const Database& db, std::string id,
                                                       std::vector<std::string> event_ids) {
  ChangeRule rule = set_event_ids_rule(std::move(event_ids));
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> queue_job_now(const Database& db, std::string id) {
  ChangeRule rule = queue_now_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> postpone_reminder(const Database& db, std::string id, std::int64_t ready_at) {
  ChangeRule rule = postpone_reminder_rule(ready_at);
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> pause_held_job(const Database& db, std::string id) {
  ChangeRule rule = pause_held_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> pause_playing_job(const Database& db, std::string id) {
  ChangeRule rule = pause_playing_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> resume_paused_job(const Database& db, std::string id) {
  ChangeRule rule = resume_paused_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> end_held_job(const Database& db, std::string id, JobStatus status) {
  ChangeRule rule = end_held_rule(status);
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> requeue_after_playback(const Database& db, std::string id,
                                                            std::string wait_reason) {
  ChangeRule rule = requeue_after_playback_rule(std::move(wait_reason));
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}

Result<void> request_summary_retry_body(sqlite::Connection& connection, std::string_view id,
                                        std::int64_t requested_at) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = load_job(connection, id);
  if (!job) return std::unexpected(job.error());
  // Must come before retry_allowed, which reads expires_at: the retry is judged by the expiry
  // looked up now, not by the stored one.
  auto expires_at = db_external_batches::batch_job_expiry(connection, *job);
  if (!expires_at) return std::unexpected(expires_at.error());
  job->expires_at = *expires_at;
  auto allowed = retry_allowed(*job, requested_at);
  if (!allowed) return std::unexpected(allowed.error());
  if (!*allowed) return {};  // rolled back: nothing to retry
  job->status = waits_for_summary(*job, true) ? JobStatus::pending_summary : JobStatus::queued;
  job->archived = false;
  // Drops the lapsed attempt, so that it no longer counts in a later retry check.
  job->summary_retry = domain::model::SummaryRetry{};
  job->error.reset();
  job->wait_reason = "summary_retry_requested";
  job->ready_at = requested_at;
  job->updated_at = requested_at;
  if (auto saved = save_job_at(connection, *job, requested_at); !saved) return saved;
  // Every return before this one leaves the stored job unchanged.
  return tx->commit();
}

boost::asio::awaitable<Result<void>> request_summary_retry(const Database& db, std::string id,
                                                           std::int64_t requested_at) {
  // The closure owns the id, so the string_view given to the body stays valid while it runs.
  auto body = [id = std::move(id), requested_at](sqlite::Connection& connection) {
    return request_summary_retry_body(connection, id, requested_at);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
