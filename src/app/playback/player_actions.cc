/*
 * Carries out the player's controls, ends a playback and takes a single job out of the player.
 * Changes to DeliveryState are made under the delivery mutex, while stored jobs are updated after
 * its release from ids copied beforehand. Where audio has to be stopped through audio_call, a
 * failure returns before the player's entry changes. run_player_action and finish_playback notify
 * at the end; reset_player neither stores nor notifies and leaves both to its caller.
 */
#include "app/playback/player_actions.h"

#include <optional>
#include <utility>

#include "app/playback/audio_call.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/jobs/actions.h"
#include "storage/stores/jobs/transitions.h"
#include "storage/stores/playback/completion.h"
#include "storage/stores/playback/runs.h"
#include "domain/model/player_state.h"
#include "platform/caption_popup.h"

namespace vurn::app::playback {
namespace {

using domain::model::JobStatus;
using domain::model::PlayerState;

// The current item is dropped: the delivery worker sees the new generation.
void drop_current(core::DeliveryState& state) {
  state.generation += 1;
  state.player = PlayerState::idle();
}

}  // namespace

boost::asio::awaitable<Result<void>> run_player_action(PlayerContext core, std::string action) {
  // Stop and skip take the same path and differ only in the status stored for the job at the end.
  const bool ends = action == "stop" || action == "skip";
  if (!ends && action != "pause" && action != "resume") co_return fail(kUnknownPlayerActionText);

  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  const std::optional<std::string> current = (*state)->player.job_id;
  const std::optional<std::string> caption = (*state)->caption_job;
  const std::optional<std::string> held = (*state)->paused_job;
  // The job whose caption is shown, if it is not the one in the player: caption A with current B
  // gives A, caption A with current A gives nothing.
  const std::optional<std::string> other = caption && caption != current ? caption : std::nullopt;
  std::optional<std::string> resumed;

  if (ends) {
    // Comes before the state changes: if the cancel fails, the player still shows its job instead
    // of claiming to be idle while sound may go on.
    auto cancelled = co_await audio_call(core.audio, AudioStep::kCancelThrough);
    if (!cancelled) co_return cancelled;
    platform::hide_caption();
    (*state)->caption_job.reset();
    // With a job in the player, only that job ends and the paused one stays on hold.
    if (!current) (*state)->paused_job.reset();
    drop_current(**state);
    (*state)->play_request.reset();
    (*state)->paused = false;
  } else if (action == "pause") {
    (*state)->paused = true;  // stays set when the audio call fails
    auto stopped = co_await audio_call(core.audio, AudioStep::kStop);
    if (!stopped) co_return stopped;
    platform::hide_caption();
    (*state)->player.status = domain::model::PlayerStatus::paused;
    if (other) {
      (*state)->caption_job.reset();
      (*state)->paused_job = other;
    }
  } else {
    (*state)->paused = false;
    // A current job keeps its entry, so that its playback can go on.
    if (!current) (*state)->player = PlayerState::idle();
    // Taking the id out clears it in the same step, so one pause leads to at most one requeue.
    resumed = std::exchange((*state)->paused_job, std::nullopt);
  }
  state->unlock();

  const JobStatus ended_status = action == "skip" ? JobStatus::skipped : JobStatus::interrupted;
  if (current) {
    Result<void> stored;
    if (ends) {
      stored = co_await storage::db_jobs::set_job_status(core.db, *current, ended_status);
    } else if (action == "pause") {
      stored = co_await storage::db_jobs::pause_playing_job(core.db, *current);
    }
    if (!stored) co_return stored;
  }
  // The other job's effect never fails the action.
  if (action == "pause" && other) {
    storage::discard_result("pause_held_job", co_await storage::db_jobs::pause_held_job(core.db, *other));
  } else if (action == "resume" && resumed) {
    storage::discard_result("resume_paused_job", co_await storage::db_jobs::resume_paused_job(core.db, *resumed));
  } else if (ends && !current) {
    // At most one job is ended here, and the captioned one goes before the held one: caption A
    // with held B ends A.
    if (const auto& target = other ? other : held) {
      storage::discard_result("end_held_job", co_await storage::db_jobs::end_held_job(core.db, *target, ended_status));
    }
  }
  core.notify_changed();
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> complete_heard_job(PlayerContext core, std::string job_id) {
  // Goes first because the id is moved away in the next call. A failure here is discarded and does
  // not keep the job from being completed.
  storage::discard_result("set_audio_delivery_mode", co_await storage::db_jobs::set_audio_delivery_mode(core.db, job_id));
  auto completed = co_await storage::db_playback::complete_briefing(core.db, std::move(job_id));
  if (!completed) co_return std::unexpected(completed.error());
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> finish_playback(PlayerContext core, std::string reason) {
  // Read before the interrupt: a sound already played to its end was heard,
  // even while the delivery worker has yet to record it.
  const bool played_out = core.audio.played_to_end();
  // Comes before the wait for the mutex, so the sound ends at once even while someone else holds
  // the delivery state.
  core.audio.interrupt();
  platform::hide_caption();
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  (*state)->caption_job.reset();
  const std::optional<std::string> current = (*state)->player.job_id;
  // Needs a current job, a last sound played and a status of playing; a job that was paused does
  // not count as heard.
  const bool heard = current && played_out && (*state)->player.status == domain::model::PlayerStatus::playing;
  std::optional<core::ActiveRun> run;
  // Moves the run out of the state, so it is not left there to be finished a second time.
  if (heard) run = std::exchange((*state)->active_run, std::nullopt);
  drop_current(**state);
  // While the player is paused, a waiting play request is kept.
  if (!(*state)->paused) (*state)->play_request.reset();
  state->unlock();
  bool complete = heard;
  // A heard job without a run is complete as it is. With a run the store decides: after part 1 of
  // 3 it can answer false, and the job goes to the requeue below.
  if (heard && run) {
    auto advanced =
        co_await storage::db_playback::finish_playback_run(core.db, *current, run->speech_key, run->part_index, false);
    if (!advanced) co_return std::unexpected(advanced.error());
    complete = *advanced;
  }
  if (complete) {
    // Locks again because the store step ran without the mutex, and lets go before the job is
    // completed. If the lock fails, only this tidying is skipped.
    if (auto state = co_await core.delivery.lock()) {
      (*state)->clear_notice_if(*current);
      (*state)->released_jobs.erase(*current);
    }
    auto completed = co_await complete_heard_job(core, *current);
    if (!completed) co_return completed;
  } else if (current) {
    // What is left of the text waits with the reason.
    auto requeued = co_await storage::db_jobs::requeue_after_playback(core.db, *current, std::move(reason));
    if (!requeued) co_return requeued;
  }
  core.notify_changed();
  co_return Result<void>{};
}

// Clears the job from the caption, the paused slot and the player, wherever it is found. A job in
// none of them changes nothing and still succeeds, so callers need not check first.
boost::asio::awaitable<Result<void>> reset_player(PlayerContext core, std::string job_id) {
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  if ((*state)->caption_job == job_id) {
    (*state)->caption_job.reset();
    platform::hide_caption();
  }
  if ((*state)->paused_job == job_id) (*state)->paused_job.reset();
  if ((*state)->player.job_id == job_id) {
    auto cancelled = co_await audio_call(core.audio, AudioStep::kCancelThrough);
    if (!cancelled) co_return cancelled;
    platform::hide_caption();
    drop_current(**state);
    // A request for a different job survives the reset.
    if ((*state)->play_request == job_id) (*state)->play_request.reset();
    (*state)->paused = false;
  }
  co_return Result<void>{};
}

}  // namespace vurn::app::playback
