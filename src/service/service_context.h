#pragma once
// ServiceContext: the session runtime of one service run, built once before
// the core exists: how the service was launched, the change-event channel,
// the stop signal and, once the core is open, a weak reference to it. It is
// the core's SessionRuntime. The native shell is installed on the main
// thread through the native host and torn down at the end of the run.
//
//   auto context = std::make_shared<ServiceContext>(events, launch, shell_enabled, stop);
//   context->attach_core(core);
//   install_native_shell(context);
//   ...
//   teardown_native_shell(*context);

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/host_hooks.h"
#include "app/session_runtime.h"
#include "app/shortcuts/shortcuts.h"
#include "control/event_bus.h"
#include "control/leases.h"
#include "domain/installation/launch_record.h"
#include "platform/system_state.h"
#include "service/stop_signal.h"

namespace vurn::app::core {
class AppCore;
}

namespace vurn::service {

class ServiceContext final : public app::SessionRuntime, public app::core::HostHooks {
 public:
  ServiceContext(std::shared_ptr<control::EventBus> events, domain::installation::LaunchSpec launch,
                 bool native_shell_enabled, std::shared_ptr<StopSignal> stop,
                 std::shared_ptr<const platform::SystemState> system_state =
                     std::make_shared<platform::NativeSystemState>());

  // Keeps a weak reference to the first core given; later calls change nothing.
  void attach_core(const std::shared_ptr<app::core::AppCore>& core);
  std::shared_ptr<app::core::AppCore> core() const;

  // The core's change notification.
  void changed() override { publish_workspace_changed(); }
  domain::json::Value status() override { return runtime_status(); }
  // A settings change of the login start: the bound unit's switch.
  Result<void> set_autostart(bool enabled) override;
  // A settings update's shortcut change (or its undoing): update_shortcuts.
  boost::asio::awaitable<Result<void>> apply_shortcuts(domain::model::ShortcutSettings old_shortcuts,
                                                       domain::model::ShortcutSettings new_shortcuts) override;

  void publish_workspace_changed() override;
  bool is_session_locked() override;
  void publish_runtime_changed() override;
  domain::json::Value runtime_status() override;
  boost::asio::awaitable<Result<void>> open_desktop() override;
  Result<void> dispatch_to_host(std::function<void()> closure) override;
  boost::asio::awaitable<Result<void>> update_shortcuts(domain::model::ShortcutSettings shortcuts) override;
  boost::asio::awaitable<Result<void>> set_login_startup(bool enabled) override;
  // From the leases: a desktop window visible, focused and not minimized.
  bool desktop_in_focus() override;
  bool preview_lease_held() override;

  const domain::installation::LaunchSpec& launch() const { return launch_; }
  control::EventBus& events() const { return *events_; }
  StopSignal& stop_signal() const { return *stop_; }
  bool native_shell_enabled() const { return native_shell_enabled_; }
  const std::shared_ptr<const platform::SystemState>& system_state() const { return system_state_; }

  // The run's leases, set before the service serves; none: no desktop
  // window is known and no preview is held.
  std::shared_ptr<control::Leases> leases;
  std::atomic<bool> session_ready{false};
  std::atomic<bool> tray_ready{false};
  // The shell set-up has run: tray_ready no longer changes.
  std::atomic<bool> shell_set_up{false};
  std::atomic<bool> shortcuts_ready{false};
  // Makes the platform's hotkey manager at shell set-up: X key grabs on
  // the native host's context.
  app::shortcuts::HotkeyManagerFactory hotkey_factory;
  // How long update_shortcuts waits for the native host thread.
  std::chrono::milliseconds shortcut_wait = std::chrono::seconds(3);

 private:
  std::shared_ptr<control::EventBus> events_;
  const domain::installation::LaunchSpec launch_;
  const bool native_shell_enabled_;
  std::shared_ptr<StopSignal> stop_;
  std::shared_ptr<const platform::SystemState> system_state_;
  mutable std::mutex core_lock_;
  std::weak_ptr<app::core::AppCore> core_;
  bool core_attached_ = false;
};

inline constexpr std::string_view kShortcutTimeoutText = "Native shortcut update timed out; previous bindings retained";

// On the main thread, through the native host: records the context for the
// popup callback and installs it, and replaces the host's first callback by
// the session-end handling (session_ready tells whether it did). With the
// native shell enabled it then starts the status icon task, which sets up
// the icon and the global shortcuts.
void install_native_shell(const std::shared_ptr<ServiceContext>& context);

// On the main thread: the status icon, the hotkey handler, the hotkey
// manager with the given shortcuts; the ready flags tell what worked, and
// the failures are reported as native problems.
void setup_native_shell(const std::shared_ptr<ServiceContext>& context, const std::string& language,
                        const domain::model::ShortcutSettings& shortcuts);

// Records what the shell set-up could not provide in the native problem map.
boost::asio::awaitable<void> report_native_shell_problems(std::shared_ptr<app::core::AppCore> core, bool tray_ok,
                                                          std::optional<std::string> shortcut_failure);

// Records that the shortcuts' grabs went out of force (`problem`, their
// display gone) or are in force again.
boost::asio::awaitable<void> report_shortcut_availability(std::shared_ptr<app::core::AppCore> core,
                                                          std::optional<std::string> problem);

// Hides both popups, removes their callback, restores other applications'
// audio and stops the native host.
void teardown_native_shell(ServiceContext& context);

// On the main thread once its loop has ended: the shortcut manager, then
// the status icon.
void shell_teardown();

}  // namespace vurn::service
