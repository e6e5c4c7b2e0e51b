/*
 * Joins the service core to the native shell: status icon, shortcuts, session state, login start
 * and desktop launch. Work for the native host's thread is dispatched as closures, blocking work
 * goes through run_blocking, and changes to the core's delivery state are made in coroutines that
 * take its lock. The context holds the core weakly, and so do the shell's callbacks the context,
 * so each use has to cope with the other being gone. The core must be attached before the shell is
 * installed or set up, or the status icon task and the problem reports are skipped.
 */
#include "service/service_context.h"

#include <chrono>
#include <condition_variable>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/core/app_core.h"
#include "app/lifecycle/service_start.h"
#include "platform/caption_popup.h"
#include "platform/log/discarded_result.h"
#include "platform/installation/bound_task.h"
#include "platform/log/log.h"
#include "platform/native/audio.h"
#include "platform/native/popup.h"
#include "platform/native_host.h"
#include "platform/process/process_id.h"
#include "platform/system_state.h"
#include "runtime/blocking.h"
#include "service/desktop_launch.h"
#include "platform/tray/tray.h"
#include "service/session_actions.h"
#include "service/status_icon.h"

namespace vurn::service {
namespace {

namespace json = domain::json;

// The shortcuts' entry in the native problem map: the problem's text, or
// none once they are in force.
void mark_shortcuts(app::core::DeliveryState& state, const std::optional<std::string>& problem) {
  // The error text and the component entry are set and cleared together, so the two never disagree
  // about the shortcuts. The detailed text goes to shortcut_error; the component map gets a fixed
  // one.
  if (problem) {
    state.shortcut_error = *problem;
    state.unavailable_components["shortcuts"] = "Native shortcuts unavailable";
    return;
  }
  state.shortcut_error.reset();
  state.unavailable_components.erase("shortcuts");
}

constexpr std::string_view kSessionTarget = "vurn_desktop_lib::platform::session";

// The one-shot reply of a shortcut update handed to the main thread. The
// waiter may give up; a reply sent after that is refused, so the main
// thread knows to undo what it applied.
class ShortcutReply {
 public:
  // False when the waiter has already given up.
  bool send(Result<void> outcome) {
    std::lock_guard held(lock_);
    // Sending and giving up are decided under one lock, so either the waiter gets this outcome or
    // the sender learns that it was refused; both cannot happen.
    if (abandoned_) return false;
    outcome_ = std::move(outcome);
    done_ = true;
    ready_.notify_all();
    return true;
  }
  // The closure went without running.
  void close() {
    std::lock_guard held(lock_);
    // Done without an outcome: the waiter wakes at once and returns none instead of sitting out
    // its whole limit.
    done_ = true;
    ready_.notify_all();
  }
  // The outcome, or none after the wait or a close without a reply.
  std::optional<Result<void>> wait(std::chrono::steady_clock::duration limit) {
    std::unique_lock held(lock_);
    // The predicate covers a reply that came before the wait began as well as spurious wake-ups.
    ready_.wait_for(held, limit, [this] { return done_; });
    // The outcome is tested, not the result of the wait, so a reply that lands just as the limit
    // runs out still counts. With none, any later send is refused.
    if (!outcome_) abandoned_ = true;
    return outcome_;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::optional<Result<void>> outcome_;
  bool done_ = false;
  bool abandoned_ = false;
};

// Closes the reply when the closure is destroyed without having sent.
struct ReplySender {
  std::shared_ptr<ShortcutReply> reply;
  bool sent = false;
  explicit ReplySender(std::shared_ptr<ShortcutReply> r) : reply(std::move(r)) {}
  // The source is marked as sent, so that destroying the moved-from object does not close a reply
  // that now belongs to the new one.
  ReplySender(ReplySender&& other) noexcept : reply(std::move(other.reply)), sent(other.sent) { other.sent = true; }
  ReplySender(const ReplySender&) = delete;
  ~ReplySender() {
    if (!sent && reply) reply->close();
  }
  bool send(Result<void> outcome) {
    // Set even if the reply is then refused: the destructor closes only a reply for which no send
    // was tried.
    sent = true;
    return reply->send(std::move(outcome));
  }
};

// The shortcut action index as a session action: check, mute, pause, skip, replay.
constexpr std::uint8_t kShortcutSessionAction[5] = {kCheckAction, kToggleMuteAction, kTogglePauseAction,
                                                    kSkipAction, kReplayLastAction};

}  // namespace

ServiceContext::ServiceContext(std::shared_ptr<control::EventBus> events, domain::installation::LaunchSpec launch,
                               bool native_shell_enabled, std::shared_ptr<StopSignal> stop,
                               std::shared_ptr<const platform::SystemState> system_state)
    : hotkey_factory(app::shortcuts::session_hotkey_factory(platform::NativeHost::context())),
      events_(std::move(events)),
      launch_(std::move(launch)),
      native_shell_enabled_(native_shell_enabled),
      stop_(std::move(stop)),
      system_state_(std::move(system_state)) {}

void ServiceContext::attach_core(const std::shared_ptr<app::core::AppCore>& core) {
  std::lock_guard held(core_lock_);
  // The first core stays the only one. A later call is ignored, even when the first core has
  // already been destroyed.
  if (core_attached_) return;
  core_ = core;
  core_attached_ = true;
}

std::shared_ptr<app::core::AppCore> ServiceContext::core() const {
  std::lock_guard held(core_lock_);
  // Null before a core is attached and after it has gone, so callers test the result; the pointer
  // they get keeps the core alive while they use it.
  return core_.lock();
}

void ServiceContext::publish_workspace_changed() { events_->publish("workspace"); }

bool ServiceContext::is_session_locked() { return platform::state_locked(system_state_->read()); }

void ServiceContext::publish_runtime_changed() { events_->publish("runtime"); }

json::Value ServiceContext::runtime_status() {
  const json::Value state = system_state_->read();
  // Points into the state value, which therefore has to stay a named local until the status is
  // built.
  const json::Value* observer = state.find("session_observer_active");
  // With an error in the reading, the observer is reported as null, meaning unknown, rather than
  // as a stale or default flag.
  const bool unreadable = state.find("error") != nullptr;
  json::Object status{
      {"installed", launch_.installed},
      {"native_shell_enabled", native_shell_enabled_},
      {"parent_pid", json::Value()},
      {"pid", platform::current_process_id()},
      {"session_blocked", platform::state_locked(state)},
      {"session_observer_active", observer && !unreadable ? *observer : json::Value()},
      {"session_ready", session_ready.load()},
      {"shortcuts_ready", shortcuts_ready.load()},
      {"tray_ready", tray_ready.load()},
  };
  return json::Value(std::move(status));
}

boost::asio::awaitable<Result<void>> ServiceContext::open_desktop() {
  // The job gets copies of its own, so it does not reach back into the context from another
  // thread.
  auto launch = launch_;
  auto state = system_state_;
  // Named first: g++ 12 destroys a capturing lambda temporary in a co_await twice.
  auto launching = [launch, state] { return launch_desktop_client(launch, *state); };
  auto outcome = co_await runtime::run_blocking(std::move(launching));
  // The launch's own texts pass on; a launch that never finished has none.
  if (!outcome) co_return fail("GUI launch task failed");
  co_return std::move(*outcome);
}

Result<void> ServiceContext::dispatch_to_host(std::function<void()> closure) {
  return platform::NativeHost::dispatch(std::move(closure));
}

boost::asio::awaitable<Result<void>> ServiceContext::update_shortcuts(domain::model::ShortcutSettings shortcuts) {
  if (!native_shell_enabled_) co_return fail("Native desktop controls are disabled for this fixture");
  // Checked before anything is queued, so invalid settings leave the bindings in force untouched.
  auto bindings = app::shortcuts::validate_shortcuts(shortcuts);
  if (!bindings) co_return std::unexpected(bindings.error());
  // Already on the host thread, the bindings are applied directly, with no queue, reply or time
  // limit.
  if (platform::NativeHost::is_host_thread()) {
    auto applied = app::shortcuts::apply_shortcuts(*bindings);
    if (!applied) co_return std::unexpected(applied.error());
    shortcuts_ready.store(true);
    co_return Result<void>{};
  }
  auto reply = std::make_shared<ShortcutReply>();
  // The sender is shared because ReplySender cannot be copied while the closure may have to be.
  // When the last copy goes without having run, the sender's destructor closes the reply and the
  // waiter wakes.
  auto closure = [sender = std::make_shared<ReplySender>(reply), next = std::move(*bindings)] {
    auto applied = app::shortcuts::apply_shortcuts(next);
    // If the limit passes before the host thread gets here, the waiter has already returned the
    // timeout text. The new bindings are then in force for a moment, send returns false, and
    // applying the earlier bindings held in applied puts them back.
    const bool delivered = sender->send(applied ? Result<void>{} : Result<void>(std::unexpected(applied.error())));
    // The waiter reported "previous bindings retained": make it so.
    if (!delivered && applied && !app::shortcuts::apply_shortcuts(*applied)) {
      platform::log(platform::LogLevel::error, kSessionTarget, "SHORTCUT_COMPENSATION_FAILED; detail=redacted");
    }
  };
  if (auto queued = platform::NativeHost::dispatch(std::move(closure)); !queued) {
    co_return std::unexpected(queued.error());
  }
  // The wait blocks its thread on a condition variable, so it runs as a blocking job and not on
  // the coroutine's executor.
  auto waiting = [reply, limit = shortcut_wait] { return reply->wait(limit); };
  auto outcome = co_await runtime::run_blocking(std::move(waiting));
  // An unfinished job, a lapsed limit and a closure dropped unrun all end in the same text. Past
  // this line there is a reply, which can itself be a failure.
  if (!outcome || !*outcome) co_return fail(std::string(kShortcutTimeoutText));
  if (!**outcome) co_return std::move(**outcome);
  // Set only after a confirmed success; a failed update leaves the flag as it was.
  shortcuts_ready.store(true);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> ServiceContext::apply_shortcuts(domain::model::ShortcutSettings,
                                                                     domain::model::ShortcutSettings new_shortcuts) {
  // The former settings are not needed here, since the update gets the bindings to restore from
  // the manager itself.
  co_return co_await update_shortcuts(std::move(new_shortcuts));
}

boost::asio::awaitable<Result<void>> ServiceContext::set_login_startup(bool enabled) {
  auto launch = launch_;
  // Named first: g++ 12 destroys a capturing lambda temporary in a co_await twice.
  auto switching = [launch, enabled] {
    auto manager = platform::installation::systemctl_user_manager();
    return lifecycle::set_login_startup(launch, enabled, *manager);
  };
  auto outcome = co_await runtime::run_blocking(std::move(switching));
  // Reached when the job itself did not finish, so how far the switch got is unknown. An ordinary
  // failure of the switch passes on with its own text below.
  if (!outcome) co_return fail("Windows task operation failed; ownership/state is unconfirmed");
  co_return std::move(*outcome);
}

Result<void> ServiceContext::set_autostart(bool enabled) {
  // Called by a settings change under its lock; the unit's switch is a
  // short local file operation.
  auto manager = platform::installation::systemctl_user_manager();
  return lifecycle::set_login_startup(launch_, enabled, *manager);
}

// Without a lease table no client counts as being in front.
bool ServiceContext::desktop_in_focus() { return leases && leases->any_in_front(control::LeaseClock::now()); }

bool ServiceContext::preview_lease_held() { return leases && leases->preview_held(); }

void install_native_shell(const std::shared_ptr<ServiceContext>& context) {
  auto closure = [context] {
    install_popup_callback(context);
    // The host keeps the callback, so it holds the context weakly and does not prolong its life.
    std::weak_ptr<ServiceContext> weak = context;
    const bool replaced =
        static_cast<bool>(platform::NativeHost::set_session_end_callback([weak] { on_session_end(weak); }));
    context->session_ready.store(replaced);
  };
  // A refused dispatch leaves the context without session-end handling.
  platform::discard_result("dispatch", platform::NativeHost::dispatch(std::move(closure)));
  // Session-end handling is wanted in either case; only the status icon depends on the shell being
  // enabled.
  if (!context->native_shell_enabled()) return;
  if (auto core = context->core()) (void)core->tasks->spawn(run_status_icon_task(context, core));
}

void setup_native_shell(const std::shared_ptr<ServiceContext>& context, const std::string& language,
                        const domain::model::ShortcutSettings& shortcuts) {
  std::weak_ptr<ServiceContext> weak = context;
  auto to_session = [weak](std::uint8_t code) {
    if (auto held = weak.lock()) dispatch_session_action(held, code);
  };
  const bool tray_ok = static_cast<bool>(
      platform::create_tray(platform::NativeHost::context(), language, !context->launch().installed, to_session));
  context->tray_ready.store(tray_ok);
  // Records that the set-up was gone through, whether or not the icon could be created; tray_ready
  // tells that.
  context->shell_set_up.store(true);

  auto on_shortcut = [to_session](std::uint8_t action) {
    // Index 2 becomes kTogglePauseAction; an index of 5 or more is past the table and is ignored.
    if (action < std::size(kShortcutSessionAction)) to_session(kShortcutSessionAction[action]);
  };
  // The grabs' display went away or came back: the status follows.
  auto on_availability = [weak](const Result<void>& availability) {
    auto held = weak.lock();
    if (!held) return;
    // The flag follows at once, even when there is no core left to take the report.
    held->shortcuts_ready.store(static_cast<bool>(availability));
    auto core = held->core();
    if (!core) return;
    std::optional<std::string> problem;
    if (!availability) problem = availability.error().message();
    auto task = report_shortcut_availability(core, std::move(problem));
    // The callback cannot await the delivery lock, so the report is spawned and the callback
    // returns without waiting for it.
    boost::asio::co_spawn(boost::asio::make_strand(core->runtime), std::move(task), boost::asio::detached);
  };
  // Each step runs only if the one before succeeded, so the text kept is that of the first
  // failure. Valid bindings that cannot be taken up, for example, give the text of
  // take_up_shortcuts and leave shortcuts_ready false.
  std::optional<std::string> shortcut_failure;
  if (auto created = app::shortcuts::create_shortcut_manager(context->hotkey_factory, on_shortcut, on_availability);
      !created) {
    shortcut_failure = created.error().message();
  } else if (auto bindings = app::shortcuts::validate_shortcuts(shortcuts); !bindings) {
    shortcut_failure = bindings.error().message();
  } else if (auto applied = app::shortcuts::take_up_shortcuts(*bindings); !applied) {
    shortcut_failure = applied.error().message();
  }
  context->shortcuts_ready.store(!shortcut_failure);

  auto core = context->core();
  if (!core) return;
  auto task = report_native_shell_problems(core, tray_ok, std::move(shortcut_failure));
  boost::asio::co_spawn(boost::asio::make_strand(core->runtime), std::move(task), boost::asio::detached);
}

boost::asio::awaitable<void> report_native_shell_problems(std::shared_ptr<app::core::AppCore> core, bool tray_ok,
                                                          std::optional<std::string> shortcut_failure) {
  // With nothing wrong there is no change to announce, so the lock is not taken and nobody is
  // notified.
  if (tray_ok && !shortcut_failure) co_return;
  {
    auto state = co_await core->delivery.lock();
    if (!state) co_return;
    if (!tray_ok) (*state)->unavailable_components["tray"] = "Status icon unavailable";
    // Tested first, because passing none would clear the shortcuts' entry when only the icon had
    // failed.
    if (shortcut_failure) mark_shortcuts(**state, shortcut_failure);
  }
  core->notify_changed();
}

boost::asio::awaitable<void> report_shortcut_availability(std::shared_ptr<app::core::AppCore> core,
                                                          std::optional<std::string> problem) {
  {
    auto state = co_await core->delivery.lock();
    if (!state) co_return;
    // Also runs with no problem: that is how an entry left by an earlier failure is cleared once
    // the shortcuts are back.
    mark_shortcuts(**state, problem);
  }
  // The inner block has ended, so the delivery lock is released before the change is announced.
  core->notify_changed();
}

void shell_teardown() {
  app::shortcuts::drop_shortcut_manager();
  // The qualifier matters: without it this function would call itself.
  platform::shell_teardown();
}

void teardown_native_shell(ServiceContext&) {
  platform::hide_caption();
  vurn_win_code_alert_hide();
  // Cleared while the loop still runs, so the popup no longer calls back into a context that is
  // being shut down.
  vurn_win_popup_set_callback(nullptr);
  vurn_win_audio_shutdown();
  // Last, because the popups and the audio are put away before the message loop is told to end. A
  // refusal is only logged; the caller is not told.
  if (!platform::NativeHost::stop()) {
    platform::log(platform::LogLevel::error, kSessionTarget, "NATIVE_LOOP_STOP_FAILED; detail=redacted");
  }
}

}  // namespace vurn::service
