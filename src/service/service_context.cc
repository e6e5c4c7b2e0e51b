#include "service/service_context.h"

#include "platform/caption_popup.h"
#include "platform/log.h"
#include "platform/native/audio.h"
#include "platform/native/popup.h"
#include "platform/native_host.h"
#include "platform/process_id.h"
#include "platform/system_state.h"
#include "runtime/blocking.h"
#include "service/desktop_launch.h"
#include "service/session_actions.h"

namespace vurn::service {
namespace {

namespace json = domain::json;

constexpr std::string_view kSessionTarget = "vurn_desktop_lib::platform::session";

}  // namespace

ServiceContext::ServiceContext(std::shared_ptr<control::EventBus> events, domain::installation::LaunchSpec launch,
                               bool native_shell_enabled, std::shared_ptr<StopSignal> stop,
                               std::shared_ptr<const platform::SystemState> system_state)
    : events_(std::move(events)),
      launch_(std::move(launch)),
      native_shell_enabled_(native_shell_enabled),
      stop_(std::move(stop)),
      system_state_(std::move(system_state)) {}

void ServiceContext::attach_core(const std::shared_ptr<app::core::AppCore>& core) {
  std::lock_guard held(core_lock_);
  if (core_attached_) return;
  core_ = core;
  core_attached_ = true;
}

std::shared_ptr<app::core::AppCore> ServiceContext::core() const {
  std::lock_guard held(core_lock_);
  return core_.lock();
}

void ServiceContext::publish_workspace_changed() { events_->publish("workspace"); }

bool ServiceContext::is_session_locked() { return platform::state_locked(system_state_->read()); }

void ServiceContext::publish_runtime_changed() { events_->publish("runtime"); }

json::Value ServiceContext::runtime_status() {
  const json::Value state = system_state_->read();
  const json::Value* observer = state.find("session_observer_active");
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
  auto launch = launch_;
  auto state = system_state_;
  // Named first: g++ 12 destroys a capturing lambda temporary in a co_await twice.
  auto launching = [launch, state] { return launch_desktop_client(launch, *state); };
  auto outcome = co_await runtime::run_blocking(std::move(launching));
  if (!outcome) co_return fail("Cannot launch independent client; inspect the native runtime/container");
  co_return std::move(*outcome);
}

Result<void> ServiceContext::dispatch_to_host(std::function<void()> closure) {
  return platform::NativeHost::dispatch(std::move(closure));
}

boost::asio::awaitable<Result<void>> ServiceContext::update_shortcuts(domain::model::ShortcutSettings) {
  if (!native_shell_enabled_) co_return fail("Native desktop controls are disabled for this fixture");
  co_return fail("Native shortcut manager unavailable");
}

boost::asio::awaitable<Result<void>> ServiceContext::set_login_startup(bool) {
  co_return fail("Login startup is not available in this build");
}

bool ServiceContext::desktop_in_focus() { return false; }

void install_native_shell(const std::shared_ptr<ServiceContext>& context) {
  auto closure = [context] {
    install_popup_callback(context);
    std::weak_ptr<ServiceContext> weak = context;
    const bool replaced =
        static_cast<bool>(platform::NativeHost::set_session_end_callback([weak] { on_session_end(weak); }));
    context->session_ready.store(replaced);
  };
  // A refused dispatch leaves the context without session-end handling.
  (void)platform::NativeHost::dispatch(std::move(closure));
}

void teardown_native_shell(ServiceContext&) {
  platform::hide_caption();
  vurn_win_code_alert_hide();
  vurn_win_popup_set_callback(nullptr);
  vurn_win_audio_shutdown();
  if (!platform::NativeHost::stop()) {
    platform::log(platform::LogLevel::error, kSessionTarget, "NATIVE_LOOP_STOP_FAILED; detail=redacted");
  }
}

}  // namespace vurn::service
