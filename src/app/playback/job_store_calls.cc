/*
 * Expresses each change to a stored job as a small rule that run hands to the store's update_job.
 * A rule receives the job and the current time, checks the state it finds there, and answers true
 * after changing the job, false when it leaves it alone, or an error to refuse. Because the checks
 * sit inside the rule, they judge the job as the update sees it and not a copy the caller loaded
 * earlier.
 */
#include "app/playback/job_store_calls.h"

#include "app/playback/job_actions.h"

#include <utility>

#include "domain/model/job.h"
#include "storage/stores/jobs/update.h"

namespace vurn::app::playback::job_store {
namespace {

using domain::model::Job;
using domain::model::is_final_status;

// Drops the value update_job returns, so a rule that declined with false still ends in success;
// only errors reach the caller. The id and the rule are taken by value and live in this
// coroutine's frame, while the database is only referenced and must outlive the await.
Done run(const Database& db, std::string id, storage::db_jobs::ChangeRule rule) {
  auto changed = co_await storage::db_jobs::update_job(db, std::move(id), std::move(rule));
  if (!changed) co_return std::unexpected(changed.error());
  co_return Result<void>{};
}

bool ended_or_closed(const Job& job) { return is_final_status(job.status) || job.handled || job.deleted; }

}  // namespace

Done set_job_status(const Database& db, std::string id, std::string status) {
  return run(db, std::move(id), [status = std::move(status)](Job& job, std::int64_t) -> Result<bool> {
    job.status = status;
    job.wait_reason.reset();
    return true;
  });
}

Done end_held_job(const Database& db, std::string id, std::string status) {
  return run(db, std::move(id), [status = std::move(status)](Job& job, std::int64_t) -> Result<bool> {
    // A held job may have finished or been handled or deleted while it waited; it then keeps its
    // status.
    if (ended_or_closed(job)) return false;
    job.status = status;
    job.wait_reason.reset();
    return true;
  });
}

Done pause_playing_job(const Database& db, std::string id) {
  return run(db, std::move(id), [](Job& job, std::int64_t) -> Result<bool> {
    job.status = "paused";
    job.wait_reason = kManualPauseReason;
    return true;
  });
}

Done pause_held_job(const Database& db, std::string id) {
  return run(db, std::move(id), [](Job& job, std::int64_t) -> Result<bool> {
    if (ended_or_closed(job)) return false;
    job.status = "paused";
    job.wait_reason = kManualPauseReason;
    return true;
  });
}

Done resume_paused_job(const Database& db, std::string id) {
  return run(db, std::move(id), [](Job& job, std::int64_t now) -> Result<bool> {
    // Only a job that is still paused returns to the queue, so a second resume changes nothing.
    if (job.status != "paused" || job.handled || job.deleted) return false;
    job.status = "queued";
    job.wait_reason.reset();
    job.ready_at = now;
    return true;
  });
}

Done requeue_after_playback(const Database& db, std::string id, std::string reason) {
  return run(db, std::move(id), [reason = std::move(reason)](Job& job, std::int64_t now) -> Result<bool> {
    // Keeps a late requeue from bringing back a job that has ended or been handled.
    if (is_final_status(job.status) || job.handled) return false;
    job.status = "queued";
    job.wait_reason = reason;
    job.ready_at = now;
    return true;
  });
}

Done queue_job_now(const Database& db, std::string id) {
  return run(db, std::move(id), [](Job& job, std::int64_t now) -> Result<bool> {
    if (job.handled) return fail(kHandledUseReplayText);
    // A briefing or event without text needs its summary first; a reminder without text is queued
    // directly.
    job.status = job.text.empty() && (job.kind == "briefing" || job.kind == "event") ? "pending_summary" : "queued";
    job.error.reset();
    job.wait_reason.reset();
    // Neither an old expiry nor a merge window still open, which is moved up to now below, should
    // hold back a job the user asks for.
    job.expires_at.reset();
    job.ready_at = now;
    job.merge_until = now;
    return true;
  });
}

Done postpone_reminder(const Database& db, std::string id, std::int64_t ready_at) {
  return run(db, std::move(id), [ready_at](Job& job, std::int64_t) -> Result<bool> {
    if (job.kind != "reminder" || job.deleted || job.handled || job.status == "cancelled") {
      return fail(kOnlyOpenRemindersText);
    }
    job.ready_at = ready_at;
    job.status = "queued";
    job.wait_reason.reset();
    job.error.reset();
    // Progress from an earlier playback must not carry over: a reminder stopped at part 2 of 3 is
    // spoken afresh at its new time.
    job.speech = {};
    job.playback_run_id.clear();
    return true;
  });
}

Done mark_job_cancelled(const Database& db, std::string id) {
  return run(db, std::move(id), [](Job& job, std::int64_t) -> Result<bool> {
    job.status = "cancelled";
    job.wait_reason.reset();
    return true;
  });
}

Done set_job_event_ids(const Database& db, std::string id, std::vector<std::string> event_ids) {
  return run(db, std::move(id), [event_ids = std::move(event_ids)](Job& job, std::int64_t) -> Result<bool> {
    // Replaces the whole list; ids the job had before are not kept.
    job.event_ids = event_ids;
    return true;
  });
}

}  // namespace vurn::app::playback::job_store
