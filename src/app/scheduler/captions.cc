/*
 * Carries one job through its caption: a check and claim under the delivery lock, the window, a
 * watch loop, and an ending that completes, pauses or requeues the job. The state's caption_job
 * marks which job owns the caption; every place that clears it first checks that it still names
 * this job, and the loop takes a changed mark as an interruption. The lock is held only for short
 * stretches and never across the 200 ms waits, so other tasks can pause or replace the caption
 * meanwhile.
 */
#include "app/scheduler/captions.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/scheduler/delivery_gate.h"
#include "domain/content/utf8_text.h"
#include "platform/caption_popup.h"
#include "platform/system_state.h"
#include "runtime/clock.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/jobs/caption.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/jobs/transitions.h"
#include "storage/stores/playback/completion.h"
#include "storage/stores/usage/metrics.h"

namespace vurn::app::scheduler {
namespace {

namespace db_jobs = storage::db_jobs;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

}  // namespace

// For 100 characters, English gives 3000 + 7500 = 10500 ms, while any other language gives 3000 +
// 18000 and is cut to 12000. The upper bound is reached at 120 English or 50 other characters, the
// lower one holds up to 20 or 8.
std::int64_t caption_duration_ms(std::string_view language, std::string_view text) {
  const auto count = static_cast<std::int64_t>(domain::content::char_count(text));
  const std::int64_t per_char = language == "en" ? 75 : 180;
  return std::clamp<std::int64_t>(3000 + count * per_char, 4500, 12000);
}

// The caller must hold the delivery lock, as several fields change together. The returned pause
// flag is read under that same lock, and deliver_caption chooses the job's ending by it.
bool subtitle_state_note(core::DeliveryState& state, const std::string& job_id, bool interrupted) {
  const bool paused = state.paused;
  if (state.caption_job == job_id) state.caption_job.reset();
  // An earlier paused job is never overwritten. deliver_caption passes interrupted as true when
  // its loop saw the pause, so from there this applies only to a pause that came after the loop's
  // last look.
  if (paused && !interrupted && !state.paused_job) state.paused_job = job_id;
  state.clear_notice_if(job_id);
  state.released_jobs.erase(job_id);
  return paused;
}

boost::asio::awaitable<void> requeue_interrupted_caption(playback::PlayerContext core, std::string job_id) {
  auto requeued = co_await db_jobs::requeue_interrupted_caption(core.db, std::move(job_id));
  storage::discard_result("requeue_interrupted_caption", requeued);
}

boost::asio::awaitable<Result<bool>> deliver_caption(std::optional<std::string> notice, playback::PlayerContext core,
                                                     domain::model::Settings settings, Job job) {
  bool silenced = false;
  {
    // Read afresh, because the caller's settings may have aged since its pass began; a changed
    // caption mode leaves the job unclaimed.
    auto current = co_await core.settings.copy();
    if (!current) co_return std::unexpected(current.error());
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    if (current->caption_mode != settings.caption_mode || caption_block_reason(*current, **state, job, GateTime::current(core.clock())) ||
        platform::state_locked(platform::read_system_state())) {
      co_return false;
    }
    // Claimed while the lock is still held, so the state the gate was judged on cannot change
    // between the check and the claim, and caption_job is set before another task can look.
    auto started = co_await db_jobs::claim_job_for_caption(core.db, job.id, job.text, notice.value_or(""));
    if (!started) co_return std::unexpected(started.error());
    if (!*started) co_return false;
    (*state)->caption_job = job.id;
    silenced = speech_silenced(*current, **state, GateTime::current(core.clock()));
  }
  // A silenced caption is watched for a fixed time, whatever the length of its text.
  const std::int64_t display_ms = silenced ? 6000 : caption_duration_ms(settings.output_language, job.text);
  const auto started_at = core.clock().steady_now();
  const bool reminder = job.kind == JobKind::reminder;
  const bool shown =
      platform::show_caption(job.id, job.source_name, job.text, true, notice, reminder, silenced ? 1000 : 0);
  if (!shown) {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    // The claim has already been made, so both the mark and the job's row must be taken back
    // before answering false, which tells the caller that the job still waits.
    if ((*state)->caption_job == job.id) (*state)->caption_job.reset();
    state->unlock();
    storage::discard_result("requeue_unshown_caption", co_await db_jobs::requeue_unshown_caption(core.db, job.id));
    co_return false;
  }
  // A shown caption counts as one caption request of its text's characters.
  domain::model::UsageReport usage{.provider = "caption", .kind = domain::model::UsageKind::subtitle_only,
                                   .input_chars = domain::content::char_count(job.text)};
  storage::discard_result("record_usage",
                          co_await storage::db_usage::record_usage(core.db, std::move(usage), core.clock().now_ms()));
  core.notify_changed();

  bool interrupted = false;
  for (;;) {
    co_await core.clock().wait_until(core.clock().steady_now() + std::chrono::milliseconds(200));
    auto current = co_await core.settings.copy();
    if (!current) co_return std::unexpected(current.error());
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    // A pause is kept out of the block because it ends differently: a block requeues the job and
    // returns at once, a pause leaves the loop for the common ending.
    const bool blocked = !(*state)->paused && caption_block_reason(*current, **state, job, GateTime::current(core.clock()));
    const bool still_shown = (*state)->caption_job == job.id;
    const bool paused = (*state)->paused;
    state->unlock();
    // Answers true although the job goes back to the queue, since the caption was on screen.
    if (blocked || core.is_stopping() || platform::state_locked(platform::read_system_state())) {
      platform::hide_caption();
      auto again = co_await core.delivery.lock();
      if (!again) co_return std::unexpected(again.error());
      if ((*again)->caption_job == job.id) (*again)->caption_job.reset();
      again->unlock();
      co_await requeue_interrupted_caption(core, job.id);
      core.notify_changed();
      co_return true;
    }
    if (!still_shown || paused) {
      interrupted = true;
      platform::hide_caption();
      break;
    }
    auto reloaded = co_await db_jobs::delivery_job(core.db, job.id);
    // A row that is missing or cannot be read does not end the caption; the next step looks again.
    if (reloaded && *reloaded) {
      const Job& now = **reloaded;
      // Only synthesizing and playing fit a caption in progress; any other state means the job was
      // settled or changed elsewhere.
      if (domain::model::is_final_status(now.status) || now.handled || now.deleted ||
          (now.status != JobStatus::synthesizing && now.status != JobStatus::playing)) {
        interrupted = true;
        platform::hide_caption();
        break;
      }
    }
    // Tested once per step, so the end falls on a step: 4500 ms with steps of exactly 200 ms ends
    // at 4600.
    if (core.clock().steady_now() - started_at >= std::chrono::milliseconds(display_ms)) break;
  }

  // Locked again because a pause may have arrived since the loop's last look.
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  const bool paused = subtitle_state_note(**state, job.id, interrupted);
  state->unlock();
  // A pause outranks an interruption: a caption paused midway has both flags set and takes the
  // pause branch. Only a caption with neither is completed.
  if (!paused && !interrupted) {
    // The window counts down and dismisses a finished caption by itself.
    if (!silenced) platform::finish_caption(job.id);
    auto completed = co_await storage::db_playback::complete_briefing(core.db, job.id);
    if (!completed) co_return std::unexpected(completed.error());
  } else if (paused) {
    storage::discard_result("pause_captioned_job", co_await db_jobs::pause_captioned_job(core.db, job.id));
  } else {
    co_await requeue_interrupted_caption(core, job.id);
  }
  core.notify_changed();
  co_return true;
}

}  // namespace vurn::app::scheduler
