/*
 * Moves a job into and out of subtitle-only playback, through rules of the same kind as those in
 * actions.cc. A waiting job is claimed as playing, provided its text is still the one the caller
 * expects, and can then be paused by hand. Both calls pass Declined::left, so a job that no longer
 * fits is an expected outcome.
 */
#include "storage/stores/jobs/caption.h"

#include "storage/database/database.h"
#include "storage/stores/jobs/actions.h"

#include <utility>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobStatus;

bool live(const Job& job) { return !job.handled && !job.deleted; }

}  // namespace

ChangeRule claim_for_caption_rule(std::string expected_text, std::string reason) {
  return [expected_text = std::move(expected_text), reason = std::move(reason)](Job& job,
                                                                                std::int64_t now_ms) -> Result<bool> {
    // Claiming sets the status to playing, so a second claim of the same job is declined here.
    const bool waiting = job.status == JobStatus::synthesizing || job.status == JobStatus::queued;
    const bool expired = job.expires_at && *job.expires_at <= now_ms;
    // The text comparison stops a caption prepared from older text from being shown for a job
    // rewritten since.
    if (!waiting || !live(job) || job.text != expected_text || expired) return false;
    job.status = JobStatus::playing;
    job.delivery_mode = domain::model::DeliveryMode::subtitle_only;
    job.error.reset();
    job.wait_reason = reason;
    return true;
  };
}

ChangeRule pause_captioned_rule() {
  return [](Job& job, std::int64_t) -> Result<bool> {
    // A job that is still queued is not paused here.
    if ((job.status != JobStatus::synthesizing && job.status != JobStatus::playing) || !live(job)) return false;
    job.status = JobStatus::paused;
    job.wait_reason = kManualPauseReason;
    return true;
  };
}

boost::asio::awaitable<Result<bool>> claim_job_for_caption(const Database& db, std::string id,
                                                           std::string expected_text, std::string reason) {
  ChangeRule rule = claim_for_caption_rule(std::move(expected_text), std::move(reason));
  co_return co_await update_job(db, std::move(id), std::move(rule), Declined::left);
}

boost::asio::awaitable<Result<void>> pause_captioned_job(const Database& db, std::string id) {
  ChangeRule rule = pause_captioned_rule();
  co_return co_await apply_job_rule(db, std::move(id), std::move(rule), Declined::left);
}

}  // namespace vurn::storage::db_jobs
