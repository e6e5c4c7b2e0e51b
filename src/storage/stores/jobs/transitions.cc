/*
 * Builds the callables that move a loaded job from one delivery status to the next, and the
 * coroutines that run them. A rule only edits the job in memory and answers true for changed,
 * false for declined or an error for rejected; loading, saving and the transaction belong to
 * update_job, which apply_job_rule calls. Declined::left makes a declined rule write nothing;
 * operations that don't pass it use the declared default. In the usual path a queued job is
 * claimed for speech, started, perhaps paused and resumed, and requeued when another part follows
 * or playback breaks off.
 */
#include "storage/stores/jobs/transitions.h"

#include "storage/database/database.h"

#include <utility>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobStatus;
using domain::model::is_final_status;

// A failed job is not among the ended statuses, so it still counts as open and can be requeued or
// cancelled.
bool open_and_unhandled(const Job& job) { return !is_final_status(job.status) && !job.handled; }

}  // namespace

ChangeRule start_delivery_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    // This is an error and not a false, so the caller learns that the job changed under it and
    // must not start playing.
    if ((job.status != JobStatus::paused && job.status != JobStatus::synthesizing) || job.handled) {
      return fail(kPlaybackJobChangedText);
    }
    job.status = JobStatus::playing;
    job.wait_reason.reset();
    return true;
  };
}

ChangeRule interrupt_delivery_rule(std::string reason, bool requeue) {
  // With requeue set, the given reason is not stored: the job gets the fixed wait reason and loses
  // its old error. Without it, the reason becomes the error.
  return [reason = std::move(reason), requeue](Job& job, std::int64_t) -> Result<bool> {
    if (!open_and_unhandled(job)) return false;
    if (requeue) {
      job.status = JobStatus::queued;
      job.error.reset();
      job.wait_reason = kPlaybackInterruptedReason;
    } else {
      job.status = JobStatus::failed;
      job.error = reason;
      job.wait_reason.reset();
    }
    return true;
  };
}

ChangeRule fail_delivery_rule(std::string error) {
  return [error = std::move(error)](Job& job, std::int64_t) -> Result<bool> {
    // Only the status is tested, so a handled job that has not ended is still marked failed, and a
    // failed one takes the newer error.
    if (is_final_status(job.status)) return false;
    job.status = JobStatus::failed;
    job.error = error;
    job.wait_reason.reset();
    return true;
  };
}

ChangeRule pause_delivery_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    // Any status that has not ended can be paused, queued included. The error and the wait reason
    // stay as they were.
    if (is_final_status(job.status)) return false;
    job.status = JobStatus::paused;
    return true;
  };
}

ChangeRule resume_delivery_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    // Narrower than the start rule, which also accepts a synthesizing job. A job that is no longer
    // paused declines without an error.
    if (job.status != JobStatus::paused) return false;
    job.status = JobStatus::playing;
    return true;
  };
}

ChangeRule audio_delivery_mode_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    // No status is tested and the answer is always true, so this also applies to an ended job,
    // whose status stays untouched.
    job.delivery_mode = domain::model::DeliveryMode::audio;
    return true;
  };
}

ChangeRule next_part_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    if (!open_and_unhandled(job)) return false;
    // ready_at is not moved, so a job that was already due can be claimed again at once. The claim
    // then clears this wait reason.
    job.status = JobStatus::queued;
    job.wait_reason = kNextPartReason;
    return true;
  };
}

ChangeRule interrupted_caption_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    const bool speaking = job.status == JobStatus::synthesizing || job.status == JobStatus::playing;
    // A paused job is not requeued here, because only synthesizing and playing count as speaking.
    if (!speaking || job.handled || job.deleted) return false;
    job.status = JobStatus::queued;
    job.wait_reason = kCaptionInterruptedReason;
    return true;
  };
}

ChangeRule unshown_caption_rule() {
  // The inner rule decides alone. The delivery mode is cleared only after it answered true, so a
  // declined job keeps its mode.
  return [interrupted = interrupted_caption_rule()](Job& job, std::int64_t now_ms) -> Result<bool> {
    auto changed = interrupted(job, now_ms);
    // The claim marked the job as captioned; nothing was shown.
    if (changed && *changed) job.delivery_mode.reset();
    return changed;
  };
}

ChangeRule claim_for_speech_rule() {
  return [](Job& job, std::int64_t now_ms) -> Result<bool> {
    // A job with ready_at 500 is refused at 499 and taken at 500. Leaving "queued" is what makes
    // the claim exclusive: a second claim finds "synthesizing" and declines.
    if (job.status != JobStatus::queued || job.handled || job.ready_at > now_ms) return false;
    job.status = JobStatus::synthesizing;
    // These fields may still describe an earlier delivery of the same job, such as an interrupted
    // one, and must not carry over into this one.
    job.delivery_mode.reset();
    job.delivered_at.reset();
    job.error.reset();
    job.wait_reason.reset();
    return true;
  };
}

// The three rules below decline once the job has ended or was handled, so a
// user's action between the pass's read and the body stays as it was; like
// the claim, they store nothing then.
ChangeRule cancel_delivery_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    if (!open_and_unhandled(job)) return false;
    job.status = JobStatus::cancelled;
    job.deleted = true;
    return true;
  };
}

ChangeRule request_resummary_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    if (!open_and_unhandled(job)) return false;
    job.wait_reason = kSummaryAgainReason;
    // finish_summary_body stores a summary only for a job in this status. The old text and its
    // mode go at the same time, so they cannot pass for the new summary.
    job.status = JobStatus::pending_summary;
    job.text.clear();
    job.summary_mode.reset();
    return true;
  };
}

ChangeRule expire_rule() {
  return [](Job& job, std::int64_t now_ms) -> Result<bool> {
    // A job without expires_at never expires here. The limit is inclusive, as in
    // finish_summary_body: with expires_at 1000 the rule declines at 999 and expires the job at
    // 1000.
    if (!open_and_unhandled(job) || !job.expires_at || *job.expires_at > now_ms) return false;
    job.status = JobStatus::expired;
    return true;
  };
}

boost::asio::awaitable<Result<void>> update_delivery_job(const Database& db, std::string id) {
  ChangeRule rule = start_delivery_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> interrupt_delivery_job(const Database& db, std::string id, std::string reason,
                                                            bool requeue) {
  ChangeRule rule = interrupt_delivery_rule(std::move(reason), requeue);
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> fail_delivery_job(const Database& db, std::string id, std::string error) {
  ChangeRule rule = fail_delivery_rule(std::move(error));
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> pause_delivery_job(const Database& db, std::string id) {
  ChangeRule rule = pause_delivery_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> resume_delivery_job(const Database& db, std::string id) {
  ChangeRule rule = resume_delivery_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> set_audio_delivery_mode(const Database& db, std::string id) {
  ChangeRule rule = audio_delivery_mode_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> requeue_for_next_part(const Database& db, std::string id) {
  ChangeRule rule = next_part_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> requeue_interrupted_caption(const Database& db, std::string id) {
  ChangeRule rule = interrupted_caption_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<void>> requeue_unshown_caption(const Database& db, std::string id) {
  ChangeRule rule = unshown_caption_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule));
}
boost::asio::awaitable<Result<bool>> claim_job_for_speech(const Database& db, std::string id) {
  ChangeRule rule = claim_for_speech_rule();
  // update_job is called directly because the caller needs the flag to know whether it won the
  // job; apply_job_rule would drop it.
  co_return co_await update_job(db, std::move(id), std::move(rule), Declined::left);
}
boost::asio::awaitable<Result<void>> cancel_delivery_job(const Database& db, std::string id) {
  ChangeRule rule = cancel_delivery_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule), Declined::left);
}
boost::asio::awaitable<Result<void>> request_resummary(const Database& db, std::string id) {
  ChangeRule rule = request_resummary_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule), Declined::left);
}
boost::asio::awaitable<Result<void>> expire_job(const Database& db, std::string id) {
  ChangeRule rule = expire_rule();
  // A job that is not due yet also ends in success, so the caller cannot tell from the result
  // whether it expired.
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule), Declined::left);
}

}  // namespace vurn::storage::db_jobs
