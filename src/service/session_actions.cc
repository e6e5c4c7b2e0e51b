/*
 * Turns numbered actions, popup button presses and the end of the session into coroutines that
 * work on the core. dispatch_session_action sends quit codes to quit_task and hands the others to
 * core->tasks, where session_action_task runs them and reports a failure. Popup presses come in
 * through on_popup_action, which finds the context in a process-wide slot, and go on to
 * run_popup_action. The coroutines share the core's delivery state and reach it under its lock,
 * which they release before calling into playback or settings. install_popup_callback has to run
 * before a press can find its context.
 */
#include "service/session_actions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <ctime>
#include <mutex>
#include <utility>

#include "app/actions/playback_actions.h"
#include "app/core/app_core.h"
#include "app/core/settings_update/settings_update.h"
#include "app/history/history_guard.h"
#include "app/playback/action_context.h"
#include "app/playback/job_actions.h"
#include "app/playback/player_actions.h"
#include "app/playback/reminder_time.h"
#include "domain/error_category.h"
#include "platform/caption_popup.h"
#include "platform/clock/wall_clock.h"
#include "platform/log/discarded_result.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "platform/native/audio.h"
#include "platform/native/popup.h"
#include "platform/protection/random_uuid.h"
#include "platform/utf8_scan.h"
#include "runtime/blocking.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/playback/completion.h"
#include "storage/stores/playback/last_completed.h"

namespace vurn::service {
namespace {

namespace json = domain::json;
using app::core::AppCore;

constexpr std::string_view kSessionTarget = "vurn_desktop_lib::platform::session";

app::playback::ActionContext action_context(const ServiceContext& context) {
  return app::playback::ActionContext{context.system_state(), [] { return platform::unix_now_ms(); }, std::nullopt};
}

// The live core of the context, unless it stops.
std::shared_ptr<AppCore> live_core(const ServiceContext& context) {
  auto core = context.core();
  if (!core || core->is_stopping()) return nullptr;
  return core;
}

// Both shared pointers are held by value, so context and core live until the detached task ends.
// Codes 9 and 10 are logged as "tray" and "session_end", a higher one as "quit_action".
boost::asio::awaitable<void> quit_task(std::shared_ptr<ServiceContext> context, std::shared_ptr<AppCore> core,
                                       std::uint8_t code) {
  // The session's end names its own cause (a signal, the system's shutdown) first.
  platform::log(platform::LogLevel::info, kSessionTarget,
                "SERVICE_STOP_REQUESTED;" +
                    platform::log_field("by", code == kQuitFromMenuAction     ? "tray"
                                              : code == kQuitSessionEndAction ? "session_end"
                                                                              : "quit_action") +
                    platform::log_field("code", std::to_string(code)));
  // Only the menu's quit is published as an event, ahead of the stop; the stop signal is raised
  // last, once begin_stop has finished.
  if (code == kQuitFromMenuAction) co_await control::publish_app_quit(context->events());
  co_await core->begin_stop();
  context->stop_signal().raise();
}

boost::asio::awaitable<Result<void>> report_problem(AppCore& core, const Error& failure) {
  platform::log(platform::LogLevel::warn, kSessionTarget,
                "NATIVE_ACTION_FAILED category=" + std::string(domain::error_category(failure.message())));
  {
    // The inner block gives the lock back before notify_changed, so code reacting to the change
    // does not find it held by this task. A later failure overwrites the same entry.
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    (*state)->unavailable_components["action"] = kActionProblemText;
  }
  core.notify_changed();
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> check_now(ServiceContext& context, AppCore& core) {
  if (context.is_session_locked()) co_return fail(kSessionInactiveText);
  if (platform::state_locked(context.system_state()->read())) co_return fail(app::playback::kUnlockComputerText);
  co_return co_await app::actions::check_and_speak({core.db, core.settings, core.delivery, core.refresh},
                                                   action_context(context));
}

boost::asio::awaitable<Result<void>> toggle_pause(AppCore& core) {
  bool paused = false;
  bool active = false;
  {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    // Paused wins over active: a paused player that still has a job sets both flags, and testing
    // active first would pause it again instead of resuming. With neither flag set the action
    // succeeds without doing anything.
    paused = (*state)->paused || (*state)->player.status == domain::model::PlayerStatus::paused;
    active = (*state)->player.job_id.has_value() || (*state)->caption_job.has_value();
  }
  if (paused) co_return co_await app::playback::run_player_action(core, "resume");
  if (active) co_return co_await app::playback::run_player_action(core, "pause");
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> replay_last(ServiceContext& context, AppCore& core) {
  if (context.is_session_locked()) co_return fail(kSessionInactiveText);
  {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    if (app::history::is_history_locked((*state)->history_lock, nullptr, std::chrono::steady_clock::now())) {
      co_return fail(app::history::kUnlockHistoryFirstText);
    }
    if ((*state)->player.job_id) co_return fail(app::playback::kAlreadyPlayingText);
  }
  auto last = co_await storage::db_playback::last_completed_job(core.db);
  if (!last) co_return std::unexpected(last.error());
  if (!*last) co_return fail(kNoReplayText);
  co_return co_await app::playback::run_job_action(core, core.ingest, action_context(context), (*last)->id, "replay");
}

boost::asio::awaitable<Result<void>> toggle_mute(AppCore& core) {
  // Held to the end of the coroutine, so a second toggle waits and decides on the outcome of the
  // first. The delivery lock is taken inside it; code needing both must keep that order, or two
  // tasks could wait for each other.
  auto held = co_await core.settings.config_lock.lock();
  if (!held) co_return std::unexpected(held.error());
  auto settings = co_await core.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  bool target = true;
  {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    const bool temporarily = settings->muted_until && *settings->muted_until > platform::unix_now_ms();
    // Either kind of mute counts as muted. With muted false and muted_until ten minutes ahead,
    // target becomes false and the action unmutes; a muted_until already past counts for nothing.
    target = !((*state)->muted || temporarily);
  }
  app::core::set_muted(core, target);
  if (target) co_await app::core::mark_delivery_muted(core);
  // The empty muted_until drops any time limit, so a leftover temporary mute does not survive the
  // toggle.
  json::Value patch(json::Object{{"muted", target}, {"muted_until", json::Value()}});
  auto applied = co_await app::core::apply_settings_patch(core, std::move(patch), std::nullopt);
  if (!applied) co_return std::unexpected(applied.error());
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> mute_today(AppCore& core) {
  const std::int64_t until = end_of_today_ms(platform::unix_now_ms());
  platform::discard_result("cancel_through", core.audio.cancel_through());
  json::Value patch(json::Object{{"muted", true}, {"muted_until", until}});
  auto applied = co_await app::core::set_mute_state(core, std::move(patch));
  if (!applied) co_return std::unexpected(applied.error());
  co_return Result<void>{};
}

// The process-wide slot of on_popup_action.
struct PopupSlot {
  std::mutex lock;
  std::weak_ptr<ServiceContext> context;
  // Tells a slot never filled from one whose context has expired, so an expired context is not
  // replaced.
  bool set = false;
};

PopupSlot& popup_slot() {
  static PopupSlot* slot = new PopupSlot();  // popup reports may come during exit
  return *slot;
}

}  // namespace

std::int64_t end_of_today_ms(std::int64_t now_ms, std::int64_t local_now_s, const LocalInstant& instant_of) {
  std::int64_t day = local_now_s / 86400;
  // Division truncates toward zero, so a negative time needs one day less: -1 gives day 0,
  // corrected to -1, and the next midnight is 0. For 100000 the day is 1 and the next midnight
  // 172800.
  if (local_now_s % 86400 < 0) --day;
  const auto midnight = instant_of((day + 1) * 86400);
  if (!midnight || *midnight * 1000 <= now_ms) return now_ms + kMuteTodayFallbackMs;
  return *midnight * 1000;
}

std::int64_t end_of_today_ms(std::int64_t now_ms) {
  const auto now_s = static_cast<std::time_t>(now_ms / 1000);
  std::tm local{};
  if (localtime_r(&now_s, &local) == nullptr) return now_ms + kMuteTodayFallbackMs;
  // tm_gmtoff is the offset east of UTC in seconds. At UTC+8, second 1000000 becomes 1028800,
  // which lies in day 11; the next local midnight is 1036800, and the function below maps it back
  // to instant 1008000.
  const std::int64_t local_now_s = static_cast<std::int64_t>(now_s) + local.tm_gmtoff;
  return end_of_today_ms(now_ms, local_now_s, [](std::int64_t local_s) -> std::optional<std::int64_t> {
    const auto as_utc = static_cast<std::time_t>(local_s);
    std::tm wanted{};
    // gmtime_r only splits the seconds into calendar fields, with no zone applied; mktime then
    // reads those fields as local time.
    if (gmtime_r(&as_utc, &wanted) == nullptr) return std::nullopt;
    // mktime rewrites its argument, so wanted keeps the fields to compare with. Where clocks jump
    // from 00:00 to 01:00, probe can come back with hour 1 against the wanted 0, and the caller
    // then falls back to eight hours.
    std::tm probe = wanted;
    probe.tm_isdst = -1;
    const std::time_t instant = std::mktime(&probe);
    if (instant == static_cast<std::time_t>(-1)) return std::nullopt;
    // A local time in a gap comes back moved past it.
    if (probe.tm_hour != wanted.tm_hour || probe.tm_min != wanted.tm_min || probe.tm_mday != wanted.tm_mday) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(instant);
  });
}

void dispatch_session_action(const std::shared_ptr<ServiceContext>& context, std::uint8_t code) {
  auto core = live_core(*context);
  if (!core) return;
  if (code > kMuteTodayAction) {
    boost::asio::co_spawn(boost::asio::make_strand(core->runtime), quit_task(context, core, code),
                          boost::asio::detached);
    return;
  }
  (void)core->tasks->spawn(session_action_task(context, core, code));
}

boost::asio::awaitable<Result<void>> run_session_action(std::shared_ptr<ServiceContext> context,
                                                        std::shared_ptr<AppCore> core, std::uint8_t code) {
  switch (code) {
    case kOpenDesktopAction:
      co_return co_await context->open_desktop();
    case kCheckAction:
      co_return co_await check_now(*context, *core);
    case kTogglePauseAction:
      co_return co_await toggle_pause(*core);
    case kSkipAction:
      co_return co_await app::playback::run_player_action(*core, "skip");
    case kReplayLastAction:
      co_return co_await replay_last(*context, *core);
    case kToggleMuteAction:
      co_return co_await toggle_mute(*core);
    case kMute30Action:
      co_return co_await app::core::mute_for_minutes(*core, 30);
    case kMute60Action:
      co_return co_await app::core::mute_for_minutes(*core, 60);
    case kMuteTodayAction:
      co_return co_await mute_today(*core);
    default:
      co_return Result<void>{};
  }
}

boost::asio::awaitable<void> session_action_task(std::shared_ptr<ServiceContext> context,
                                                 std::shared_ptr<AppCore> core, std::uint8_t code) {
  auto done = co_await run_session_action(context, core, code);
  if (!done) platform::discard_result("report_problem", co_await report_problem(*core, done.error()));
}

boost::asio::awaitable<void> run_popup_action(std::shared_ptr<ServiceContext> context, std::shared_ptr<AppCore> core,
                                              std::string action, std::string payload) {
  const auto action_ctx = action_context(*context);
  // While the computer is locked, or when no token can be made, this action falls through; it
  // matches no later branch, so all that remains is clearing caption_job if it names this item.
  if (action == "choose-reminder-time" && !platform::state_locked(context->system_state()->read())) {
    auto token = platform::random_uuid_v4();
    if (token) {
      {
        // Stored before the desktop window is opened, so the request is already in place when it
        // appears; a failed opening is only logged.
        auto state = co_await core->delivery.lock();
        if (!state) co_return;
        (*state)->time_picker = std::make_pair(payload, *token);
      }
      core->notify_changed();
      if (!co_await context->open_desktop()) {
        platform::log(platform::LogLevel::warn, kSessionTarget, "CAPTION_PICKER_OPEN_FAILED");
      }
      co_return;
    }
  }
  if (action.starts_with("remind:")) {
    // 7 is the length of "remind:". A time that does not parse falls through to the code below,
    // while an inactive session ends here with nothing scheduled.
    if (auto at = app::playback::parse_reminder_time(std::string_view(action).substr(7))) {
      if (!context->is_session_locked()) {
        auto scheduled = co_await app::playback::schedule_reminder(*core, core->ingest, action_ctx, payload, *at);
        if (!scheduled) platform::log(platform::LogLevel::warn, kSessionTarget, "CAPTION_REMINDER_FAILED");
      }
      co_return;
    }
  }
  bool was_pending = false;
  bool is_current = false;
  {
    auto state = co_await core->delivery.lock();
    if (!state) co_return;
    // Both flags are read under one lock so they describe the same moment. was_pending has to be
    // taken before the reset, which would make it false.
    was_pending = (*state)->caption_job == payload;
    if (was_pending) (*state)->caption_job.reset();
    is_current = (*state)->player.job_id == payload;
  }
  // Failures of these job actions are not reported.
  if (action == "close") {
    // Closing the caption of an item the player still has does not complete it; only a caption
    // that was pending on its own does.
    if (was_pending && !is_current) {
      storage::discard_result("complete_briefing", co_await storage::db_playback::complete_briefing(core->db, payload));
      core->notify_changed();
    }
  } else if (action == "snooze" || action == "handled") {
    platform::discard_result("run_job_action",
                             co_await app::playback::run_job_action(*core, core->ingest, action_ctx, payload, action));
  } else if (action == "skip") {
    if (was_pending || is_current) {
      platform::discard_result("reset_player", co_await app::playback::reset_player(*core, payload));
    }
    platform::discard_result("run_job_action",
                             co_await app::playback::run_job_action(*core, core->ingest, action_ctx, payload, "skip"));
  }
}

void on_popup_action(const char* action, const char* caption_id) {
  if (action == nullptr || caption_id == nullptr) return;
  const std::string action_text(action);
  const std::string id(caption_id);
  if (!platform::is_utf8(action_text) || !platform::is_utf8(id)) return;
  auto key = platform::take_caption(id);
  if (!key) return;
  std::shared_ptr<ServiceContext> context;
  {
    std::lock_guard held(popup_slot().lock);
    context = popup_slot().context.lock();
  }
  if (context) forward_popup_action(context, action_text, std::move(*key));
}

void forward_popup_action(const std::shared_ptr<ServiceContext>& context, const std::string& action,
                          std::string key) {
  auto core = live_core(*context);
  if (!core) return;
  // Comes before the test for "dismissed", because a popup that just went away must also wake
  // delivery.
  core->delivery.wake.notify_one();
  if (action == "dismissed") return;
  (void)core->tasks->spawn(run_popup_action(context, core, action, std::move(key)));
}

void install_popup_callback(const std::shared_ptr<ServiceContext>& context) {
  {
    std::lock_guard held(popup_slot().lock);
    if (!popup_slot().set) {
      popup_slot().context = context;
      popup_slot().set = true;
    }
  }
  // Installed after the slot is filled, so the first report already finds a context.
  vurn_win_popup_set_callback(&on_popup_action);
}

void on_session_end(const std::weak_ptr<ServiceContext>& context) {
  auto held = context.lock();
  if (held) {
    // Uses core() rather than live_core, so audio is cancelled even when the core is already
    // stopping.
    if (auto core = held->core()) platform::discard_result("cancel_through", core->audio.cancel_through());
  }
  // The native steps need no context and run even if it has expired; only the quit at the end
  // depends on it.
  platform::hide_caption();
  vurn_win_code_alert_hide();
  vurn_win_audio_shutdown();
  if (held) dispatch_session_action(held, kQuitSessionEndAction);
}

}  // namespace vurn::service
