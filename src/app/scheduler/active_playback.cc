/*
 * Each pass first tests the job against the store without the delivery mutex, then takes the mutex
 * to settle pause, hold, expiry and resume, and releases it again for the slow output query. A
 * second locking records the position and, at the end of the speech, closes the run and empties
 * the player. The store then either completes the job or queues it for its next part. Audio
 * failures on the resume and status paths lead to `interrupt_current_item`, which locks the same
 * mutex itself, so it must be entered with the mutex released. The last two functions are single
 * store writes that share none of this state.
 */
#include "app/scheduler/active_playback.h"

#include <utility>

#include "app/playback/audio_call.h"
#include "app/playback/player_actions.h"
#include "app/scheduler/delivery_gate.h"
#include "domain/model/job.h"
#include "platform/caption_popup.h"
#include "platform/log/discarded_result.h"
#include "runtime/blocking.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/briefings/return_briefing.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/jobs/transitions.h"
#include "storage/stores/notifications/policy.h"
#include "storage/stores/playback/completion.h"
#include "storage/stores/playback/replays.h"
#include "storage/stores/playback/runs.h"

namespace vurn::app::scheduler {
namespace {

namespace db_jobs = storage::db_jobs;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using playback::PlaybackStatus;

// A job whose stored status is neither "playing" nor "paused" has no speech
// of its own on the output (its speech failed, or a caption replaced it):
// the end of whatever the output last played is not its end.
bool stale(const Job& job, const domain::model::Settings& settings) {
  // A language-checked job goes stale when the output language setting changes: one prepared for
  // "en" is dropped once the setting is another language. A handled job is stale whatever its
  // status.
  return (language_checked(job) && job.output_language != settings.output_language) ||
         (job.status != JobStatus::playing && job.status != JobStatus::paused) || job.handled;
}

// The player holds nothing.
void set_idle(core::DeliveryState& state) {
  state.player = domain::model::PlayerState::idle();
}

// The job is no longer the player's to keep: the player forgets it.
boost::asio::awaitable<Result<void>> reset_and_stop(playback::PlayerContext core, const std::string& job_id) {
  // A failed reset is only discarded here, so the pass that gave up the job still ends as a
  // success.
  platform::discard_result("reset_player", co_await playback::reset_player(core, job_id));
  co_return Result<void>{};
}

}  // namespace

boost::asio::awaitable<Result<void>> deliver_active_job(playback::PlayerContext core, std::string job_id,
                                                        domain::model::Settings settings, std::uint64_t revision,
                                                        playback::ActionContext context) {
  // All checks down to the source lookup share one pattern: a storage error is returned with the
  // player untouched, while a clear "no" from the store resets the player. They run before the
  // mutex is taken, so these reads do not hold up its other users.
  auto loaded = co_await db_jobs::delivery_job(core.db, job_id);
  if (!loaded) co_return std::unexpected(loaded.error());
  if (!*loaded) co_return co_await reset_and_stop(core, job_id);
  const Job job = std::move(**loaded);

  auto policy = co_await storage::db_notifications::notification_policy_for(core.db, job);
  if (!policy) co_return std::unexpected(policy.error());
  if (!*policy) co_return co_await reset_and_stop(core, job_id);
  auto original = co_await storage::db_playback::replay_source_job(core.db, job);
  if (!original) co_return std::unexpected(original.error());
  if (!*original) co_return co_await reset_and_stop(core, job_id);
  if (stale(job, settings)) co_return co_await reset_and_stop(core, job_id);
  if (job.kind == JobKind::briefing) {
    auto valid = co_await storage::db_briefings::validate_briefing(core.db, job.id);
    if (!valid) co_return std::unexpected(valid.error());
    if (!*valid) co_return co_await reset_and_stop(core, job_id);
  }
  auto source = co_await db_jobs::source_by_id(core.db, job.source_id);
  if (!source) co_return std::unexpected(source.error());

  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());

  // `paused` is the wanted state and `player.status` the reached one. This branch brings the
  // player to the wanted pause; the later test of `player.status` undoes it once `paused` is false
  // again.
  if ((*state)->paused) {
    auto stop = [audio = core.audio] { return audio.stop(); };
    auto stopped = co_await runtime::run_blocking(std::move(stop));
    // Two results are nested: the outer one tells whether the blocking call ran, the inner one
    // whether the stop worked. Either failure returns before the status changes, so the player is
    // not shown as paused when the stop failed.
    if (!stopped) co_return fail(playback::kAudioWorkerUnavailableText);
    if (!*stopped) co_return std::move(*stopped);
    (*state)->player.status = domain::model::PlayerStatus::paused;
    state->unlock();
    co_return co_await db_jobs::pause_delivery_job(core.db, job_id);
  }

  // A missing source counts the same as a disabled one. The test comes first because the gate
  // reads the source's config, which exists only when the source was found.
  Reason hold = (*source && (*source)->enabled)
                    ? delivery_hold_reason(settings, **state, job, (*source)->config, GateTime::current(core.clock()))
                    : Reason(kSourceDisabledReason);
  if (hold) {
    state->unlock();
    auto finished = co_await playback::finish_playback(core, std::move(*hold));
    if (!finished) co_return finished;
    // The held job ends its playback now, and the backlog mark is written only after that
    // succeeded.
    co_return co_await storage::db::mark_backlog_pending(core.db);
  }

  // The limit is inclusive: a job with `expires_at` 5000 is expired at 5000, not at 5001. A job
  // without the value never expires here.
  if (job.expires_at && *job.expires_at <= context.now_ms()) {
    state->unlock();
    auto reset = co_await playback::reset_player(core, job_id);
    if (!reset) co_return reset;
    co_return co_await db_jobs::expire_job(core.db, job_id);
  }

  if ((*state)->player.status == domain::model::PlayerStatus::paused) {
    // The manual pause is over, but a locked session keeps the job silent; a later pass finds the
    // same paused status and tries again.
    if (context.session_locked()) co_return Result<void>{};  // stays paused
    // The store leaves the paused state before the sound starts. If playing then fails, the
    // interruption below moves the job on from there.
    auto resumed = co_await db_jobs::resume_delivery_job(core.db, job_id);
    if (!resumed) co_return resumed;
    auto play = [audio = core.audio, duck = settings.duck_other_audio] { return audio.play(duck); };
    auto played = co_await runtime::run_blocking(std::move(play));
    const Result<void> outcome = played ? std::move(*played) : fail(playback::kAudioWorkerUnavailableText);
    if (!outcome) {
      // `interrupt_current_item` waits for this same mutex, so keeping it here would block the
      // pass on itself.
      state->unlock();
      co_return co_await interrupt_current_item(outcome.error().message(), core, job_id, revision, context);
    }
    (*state)->player.status = domain::model::PlayerStatus::playing;
  }
  state->unlock();

  // The status request blocks for up to 5 s: off the runtime, mutex released.
  auto check = [audio = core.audio] { return audio.check_output(); };
  auto asked = co_await runtime::run_blocking(std::move(check));
  const Result<PlaybackStatus> status = asked ? std::move(*asked) : fail(kAudioStatusFailedText);
  if (!status) co_return co_await interrupt_current_item(status.error().message(), core, job_id, revision, context);

  auto again = co_await core.delivery.lock();
  if (!again) co_return std::unexpected(again.error());
  // The mutex was free during the status request, so the player may hold another job by now. The
  // answer belongs to the old one and must not overwrite the new one's position.
  if ((*again)->player.job_id != job_id) co_return Result<void>{};
  (*again)->last_output = *status;
  (*again)->player.elapsed_ms = status->position_ms;
  (*again)->player.duration_ms = status->duration_ms;
  if (!status->finished) co_return Result<void>{};

  // Speech that ends without an active run has no parts to count, so it is taken as complete.
  bool complete = true;
  // Taking the run out of the state makes its end count once; a later pass finds none to finish.
  if (auto run = std::exchange((*again)->active_run, std::nullopt)) {
    auto advanced =
        co_await storage::db_playback::finish_playback_run(core.db, job_id, run->speech_key, run->part_index, false);
    if (!advanced) {
      again->unlock();
      co_return co_await interrupt_current_item(advanced.error().message(), core, job_id, revision, context);
    }
    // False means that parts remain: the job then goes back to the queue below instead of being
    // completed.
    complete = *advanced;
  }
  set_idle(**again);
  // Between two parts the notice and the released mark stay, because the same job is about to
  // return to the player.
  if (complete) {
    (*again)->clear_notice_if(job_id);
    (*again)->released_jobs.erase(job_id);
  }
  again->unlock();

  if (complete) {
    // No caption window here: nothing to mark finished.
    auto completed = co_await playback::complete_heard_job(core, job_id);
    if (!completed) co_return completed;
  } else {
    auto requeued = co_await db_jobs::requeue_for_next_part(core.db, job_id);
    if (!requeued) co_return requeued;
  }
  core.notify_changed();
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> interrupt_current_item(std::string failure, playback::PlayerContext core,
                                                            std::string job_id, std::uint64_t revision,
                                                            playback::ActionContext context) {
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  // Both must still match: the revision catches a change of state since the pass began, the id a
  // different job on the player. Otherwise the failure concerns something already gone, and
  // nothing is touched.
  if ((*state)->state_revision != revision || (*state)->player.job_id != job_id) co_return Result<void>{};

  bool requested_mute = false;
  // The requested mute sits behind its own lock, apart from the `muted` flag in the delivery
  // state. If that lock fails, the request counts as absent.
  if (auto muted = core.delivery.muted.lock()) requested_mute = **muted;
  // Any one of these explains the silence without blaming the job, so it may be played again
  // later.
  const bool resumable =
      (*state)->muted || (*state)->presence.locked || requested_mute || context.session_locked();

  auto cancel = [audio = core.audio] { return audio.cancel_through(); };
  auto cancelled = co_await runtime::run_blocking(std::move(cancel));
  // A failed cancel does not stop the cleanup; the player must be emptied and the job stored
  // either way.
  if (cancelled) platform::discard_result("cancel_through", *cancelled);
  platform::hide_caption();
  (*state)->state_revision += 1;
  // The revision was raised just before, so work still carrying the old one is turned away by the
  // check at the top of this function.
  set_idle(**state);
  (*state)->clear_notice_if(job_id);

  // The mutex is still held during this write, so the emptied player and the job's new status
  // change together for others who take it.
  auto stored = co_await db_jobs::interrupt_delivery_job(core.db, job_id, std::move(failure), resumable);
  if (!stored) co_return stored;
  state->unlock();
  if (resumable) {
    // An interrupted job that may resume has to be found again, hence the backlog mark; a failed
    // one needs none.
    auto marked = co_await storage::db::mark_backlog_pending(core.db);
    if (!marked) co_return marked;
  }
  core.notify_changed();
  co_return Result<void>{};
}

boost::asio::awaitable<void> store_job_change(const storage::Database& db, std::string job_id,
                                              std::optional<std::string> wait_text) {
  // The change is a rule handed to `update_job`, which applies it to the stored job, so no copy
  // read earlier is written back here.
  db_jobs::ChangeRule rule = db_jobs::wait_text_rule(std::move(wait_text));
  storage::discard_result("update_job", co_await db_jobs::update_job(db, std::move(job_id), std::move(rule),
                                                                     db_jobs::Declined::left));
}

boost::asio::awaitable<void> store_delivery_update(playback::PlayerContext core, std::string job_id, std::string failure) {
  auto failed = co_await db_jobs::fail_delivery_job(core.db, std::move(job_id), std::move(failure));
  storage::discard_result("fail_delivery_job", failed);
  // The notification goes out even when the write failed, since its error was only discarded.
  core.notify_changed();
}

}  // namespace vurn::app::scheduler
