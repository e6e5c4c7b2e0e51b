/*
 * Routes one named operation on a stored job to the job store, the player and the delivery state.
 * run_job_action loads the job, turns away what may not be acted on, and carry_out picks the
 * branch. Playback branches lead to request_play, which leaves a request in DeliveryState under
 * the delivery mutex; the other branches change the stored job or the player and hand over to
 * post_action_check. That check locks the same mutex, so a branch has to release it first. The Job
 * passed down is a snapshot loaded at the start, and the awaits in between give the stored record
 * time to move on.
 */
#include "app/playback/job_actions.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/core/core_texts.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/ingest_door.h"
#include "app/core/settings_service.h"
#include "storage/stores/jobs/actions.h"
#include "app/playback/player_actions.h"
#include "app/playback/reminder_time.h"
#include "domain/model/incoming.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "storage/stores/batches/recovery.h"
#include "storage/stores/briefings/return_briefing.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/record_operations.h"
#include "storage/stores/notifications/policy.h"
#include "storage/stores/playback/replays.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::playback {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::is_final_status;
using Done = boost::asio::awaitable<Result<void>>;

Result<void> ok() { return {}; }

// Tells whether a replay may go on with the job itself instead of creating a new item. An open job
// qualifies when it is a briefing, has no text yet, or has speech parts left: of 3 parts, next at
// 1 gives true and next at 3 gives false.
bool resumable(const Job& job) {
  if (job.handled || is_final_status(job.status)) return false;
  return job.kind == JobKind::briefing || job.text.empty() ||
         (!job.speech.parts.empty() && job.speech.next < job.speech.parts.size());
}

// Retry is in this list although it plays nothing: a job taken into a return briefing is not
// summarised again on its own either.
bool asks_for_return_briefing(std::string_view action) {
  return action == "play" || action == "retry" || action == "replay" || action == "play_original";
}


// Copies the id out and releases the mutex on return, so the answer can be outdated when the
// caller uses it. reset_player allows for that by comparing the id again under its own lock.
boost::asio::awaitable<Result<std::optional<std::string>>> current_job_id(PlayerContext core) {
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  co_return (*state)->player.job_id;
}

// Every action that ends normally: a briefing that is playing but no longer
// matches its messages was reset by the store and leaves the player.
Done post_action_check(PlayerContext core) {
  auto current = co_await current_job_id(core);
  if (!current) co_return std::unexpected(current.error());
  if (*current) {
    const std::string& current_id = **current;
    auto job = co_await storage::db_jobs::load_visible_job(core.db, current_id);
    if (!job) co_return std::unexpected(job.error());
    if (job->kind == JobKind::briefing) {
      auto valid = co_await storage::db_briefings::validate_briefing(core.db, current_id);
      if (!valid) co_return std::unexpected(valid.error());
      // The id is passed on instead of clearing whatever is current: if playback moved to another
      // job during the validation, reset_player leaves that one playing.
      if (!*valid) {
        if (auto reset = co_await reset_player(core, current_id); !reset) co_return reset;
      }
    }
  }
  // Reached with or without a current job, since the action itself may have changed stored jobs or
  // the play request.
  core.notify_changed();
  co_return ok();
}

// Lets a job through when there is nothing to compare: no text yet, or a kind with its own text
// and no recorded language. A kind with its own text that does record a language is compared like
// the others, so a job in one language is refused once the setting names another.
Done language_check(PlayerContext core, const Job& job) {
  if (job.text.empty() || (domain::model::has_own_text(job.kind) && job.output_language.empty())) co_return ok();
  auto settings = co_await core.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  if (job.output_language != settings->output_language) co_return fail(kSummaryLanguageText);
  co_return ok();
}

// Plays the job under its own id. Only a different current job is an obstacle; asking for the one
// that is already current queues and requests it again.
Done play_in_place(PlayerContext core, const Job& job) {
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  if ((*state)->player.job_id && *(*state)->player.job_id != job.id) co_return fail(kAlreadyPlayingText);
  // Held across the store call: no other play can slip in between the check
  // and the request.
  if (auto queued = co_await storage::db_jobs::queue_job_now(core.db, job.id); !queued) co_return queued;
  // Comes after the store has accepted the job, so a refused queue_job_now leaves the earlier
  // request and the pause flag as they were.
  request_play(**state, job.id);
  // post_action_check waits for this same mutex; still holding it there would leave the action
  // waiting for itself.
  state->unlock();
  co_return co_await post_action_check(core);
}

// Plays the job through a separate item: the request names the id that create_replay returns, not
// the job's own. Text of nothing but white space is refused like missing text.
Done replay_route(PlayerContext core, const ActionContext& context, const Job& job) {
  if (domain::text::is_blank(job.text)) co_return fail(kNoSummaryYetText);
  {
    // The inner block ends this lock before the store call, and the request further down takes a
    // new one.
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    if ((*state)->player.job_id) co_return fail(kEndPlaybackBeforeReplayText);
  }
  auto replay = co_await storage::db_playback::create_replay(core.db, job.id, context.operation_id);
  if (!replay) co_return std::unexpected(replay.error());
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  // Asked a second time after play_route, because the computer may have been locked during the
  // awaits in between. The replay is already stored by then; only the request is withheld.
  if (context.session_locked()) co_return fail(kUnlockComputerText);
  request_play(**state, replay->id);
  state->unlock();
  core.notify_changed();
  co_return ok();
}

// The order of the checks decides which text the user sees when several apply: sender policy,
// locked session, handled, then language. A handled job refuses play but may still be replayed.
Done play_route(PlayerContext core, const ActionContext& context, const Job& job, bool replay) {
  auto may_replay = co_await storage::db_notifications::notification_policy_for(core.db, job);
  if (!may_replay) co_return std::unexpected(may_replay.error());
  if (!*may_replay) co_return fail(kSenderOnlyNoReplayText);
  if (context.session_locked()) co_return fail(kUnlockComputerText);
  if (!replay && job.handled) co_return fail(storage::db_jobs::kAlreadyHandledText);
  if (auto same = co_await language_check(core, job); !same) co_return same;
  // Play stays with the job until its status is final, while replay needs it to be resumable. An
  // open event with 3 of 3 parts spoken is thus played in place by play, but gets a new item by
  // replay.
  const bool in_place = replay ? resumable(job) : !is_final_status(job.status);
  if (in_place) co_return co_await play_in_place(core, job);
  co_return co_await replay_route(core, context, job);
}

// The steps of play_original while the delivery mutex is held; `created`
// names a new job as soon as it is stored.
Done play_original_locked(PlayerContext core, const ActionContext& context, const Job& job,
                          std::uint64_t merge_window, bool& created) {
  // One lock spans the checks, the store writes and the request, so a player found empty below is
  // still empty when request_play runs.
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  auto sender_only = co_await storage::db_notifications::job_is_sender_only(core.db, job);
  if (!sender_only) co_return std::unexpected(sender_only.error());
  if (*sender_only) co_return fail(kSenderOnlyNoOriginalText);
  if (job.kind != JobKind::event) co_return fail(kOriginalFromMessageText);
  if (context.session_locked()) co_return fail(kUnlockComputerText);
  if ((*state)->player.job_id) co_return fail(kEndPlaybackFirstText);
  // Measures characters, not bytes: the offset reached after 10000 characters falls short of the
  // size only when text is left over. Exactly 10000 characters pass, 10001 do not.
  if (domain::text::advance_chars(job.original_text, 0, kOriginalBudgetChars) < job.original_text.size()) {
    co_return fail(kOriginalTooLongText);
  }
  auto source = co_await storage::db_sources::get_source(core.db, std::string(domain::model::kLocalUiSourceId));
  if (!source) co_return std::unexpected(source.error());
  // The last exit before anything is stored; a failure after ingest_event can leave the new job
  // behind.
  if (core.is_stopping()) co_return fail(core::kServiceStoppingText);

  domain::model::Incoming incoming;
  incoming.title = std::string(kOriginalTitlePrefix) + job.title;
  incoming.text = job.original_text;  // a "speak" item speaks its text
  incoming.body = job.original_text;
  auto stored = co_await storage::db_jobs::ingest_event(core.db, std::move(*source), std::move(incoming), "speak",
                                                        std::nullopt, merge_window, context.operation_id);
  if (!stored) co_return std::unexpected(stored.error());
  // Set before the remaining steps can fail, so that play_original still announces the job when
  // one of them does.
  created = stored->created;
  const std::string new_id = stored->job.id;

  // A failed lookup of this source only skips the copying of event ids, whereas a failed copy ends
  // the action before the request is made.
  auto original_source = co_await storage::db_sources::get_source(core.db, job.source_id);
  if (original_source && original_source->kind == domain::model::SourceKind::notification) {
    auto copied = co_await storage::db_jobs::set_job_event_ids(core.db, new_id, job.event_ids);
    if (!copied) co_return copied;
  }
  request_play(**state, new_id);
  co_return ok();
}

Done play_original(PlayerContext core, const ActionContext& context, const Job& job) {
  // Read before play_original_locked takes the delivery mutex, which keeps this wait out of the
  // locked section.
  auto settings = co_await core.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  bool created = false;
  auto done = co_await play_original_locked(core, context, job, settings->merge_window_seconds, created);
  // Notified only once the delivery mutex is released.
  if (!done) {
    // Refusals that stored no new job end without waking anyone.
    if (created) core.notify_changed();
    co_return done;
  }
  co_return co_await post_action_check(core);
}

// A deleted job is never the current item itself, but a replay of it can be.
Done reset_replay_of(PlayerContext core, const std::string& deleted_id) {
  auto current = co_await current_job_id(core);
  if (!current) co_return std::unexpected(current.error());
  if (!*current) co_return ok();
  // Leads from the current item back to the job it plays. When that is the deleted one, the reset
  // gets the current item's id, because this is the id the player holds.
  auto replay_of = co_await storage::db_playback::job_for_playback(core.db, **current);
  if (!replay_of) co_return std::unexpected(replay_of.error());
  if (*replay_of == deleted_id) co_return co_await reset_player(core, **current);
  co_return ok();
}

Done carry_out(PlayerContext core, const ActionContext& context, const Job& job, const std::string& action) {
  if (action == "play" || action == "replay") co_return co_await play_route(core, context, job, action == "replay");
  if (action == "play_original") co_return co_await play_original(core, context, job);

  Result<void> done = ok();
  if (action == "pause") {
    // Acts on whatever the player holds at this moment; the job's id plays no part.
    done = co_await run_player_action(core, "pause");
  } else if (action == "skip") {
    // A finished job keeps its final status, and the action succeeds without touching the player.
    if (is_final_status(job.status)) co_return ok();
    // The player lets go first: if its audio cannot be cancelled, the job is not marked skipped
    // while it may still be sounding.
    done = co_await reset_player(core, job.id);
    if (done) done = co_await storage::db_jobs::set_job_status(core.db, job.id, JobStatus::skipped);
  } else if (action == "retry") {
    done = co_await storage::db_jobs::request_summary_retry(core.db, job.id, context.now_ms());
  } else if (action == "snooze") {
    // A reminder that already played can be snoozed as long as it is neither handled nor
    // cancelled. One due in 5 minutes moves to 15 minutes from now, one due an hour ago to 10
    // minutes from now.
    if (job.kind != JobKind::reminder || job.handled || job.status == JobStatus::cancelled) {
      co_return fail(storage::db_jobs::kOnlyOpenRemindersText);
    }
    // Ten minutes after its own time when that is still ahead: a postponement
    // never brings a reminder forward.
    done = co_await postpone_reminder(core, job.id, std::max(context.now_ms(), job.ready_at) + kSnoozeMs);
  } else if (action == "cancel") {
    if (job.kind == JobKind::reminder) {
      done = co_await reset_player(core, job.id);
      if (done) done = co_await storage::db_jobs::mark_job_cancelled(core.db, job.id);
    } else {
      // Here the store decides first, and the player is reset only on a true answer, so a job that
      // was not cancelled keeps playing.
      auto cancelled = co_await storage::db_external_batches::cancel_job_with_batch(core.db, job.id);
      if (!cancelled) co_return std::unexpected(cancelled.error());
      if (*cancelled) done = co_await reset_player(core, job.id);
    }
  } else if (action == "delete") {
    // The record operation may refuse, and then a replay in progress is left alone.
    done = co_await storage::db_jobs::apply_record_operation(core.db, job.id, action);
    if (done) done = co_await reset_replay_of(core, job.id);
  } else if (action == "archive" || action == "restore") {
    done = co_await storage::db_jobs::apply_record_operation(core.db, job.id, action);
  } else if (action == "handled") {
    done = co_await reset_player(core, job.id);
    if (done) done = co_await storage::db_jobs::set_job_handled(core.db, job.id, true);
  } else if (action == "unhandled") {
    done = co_await storage::db_jobs::set_job_handled(core.db, job.id, false);
  } else {
    co_return fail(kUnknownJobActionText);
  }
  if (!done) co_return done;
  co_return co_await post_action_check(core);
}

}  // namespace

// The latest request replaces an earlier one. The paused job is forgotten as well, since a later
// resume would otherwise put it back in the queue. Neither locks nor notifies; both are up to the
// caller.
void request_play(core::DeliveryState& state, const std::string& job_id) {
  state.play_request = job_id;
  state.paused_job.reset();
  state.paused = false;
}

// The context lives in this coroutine's frame and the other overload only refers to it, so the
// call has to be awaited here; handing its awaitable back directly would leave that reference
// dangling.
Done run_job_action(PlayerContext core, core::IngestDoor& ingest, std::string job_id, std::string action,
                    bool /*confirm_private*/, std::optional<std::string> operation_id) {
  ActionContext context = ActionContext::native(core.db.clock());
  context.operation_id = std::move(operation_id);
  co_return co_await run_job_action(core, ingest, context, std::move(job_id), std::move(action));
}

Done run_job_action(PlayerContext core, core::IngestDoor& ingest, const ActionContext& context, std::string job_id,
                    std::string action) {
  // The answer follows the prefix within the action string. It goes to its own handler before the
  // job is loaded, so the checks below do not apply to it.
  if (action.starts_with(kReminderTimePrefix)) {
    co_return co_await answer_reminder_time(core, ingest, context, std::move(job_id),
                                            action.substr(kReminderTimePrefix.size()));
  }
  auto job = co_await storage::db_jobs::load_visible_job(core.db, job_id);
  if (!job) co_return std::unexpected(job.error());
  if (job->deleted) co_return fail(kJobDeletedText);
  if (asks_for_return_briefing(action)) {
    auto briefed = co_await storage::db_briefings::in_return_briefing(core.db, job_id);
    if (!briefed) co_return std::unexpected(briefed.error());
    if (*briefed) co_return fail(kInReturnBriefingText);
  }
  co_return co_await carry_out(core, context, *job, action);
}

}  // namespace vurn::app::playback
