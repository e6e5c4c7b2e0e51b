#include "app/actions/presence_actions.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "app/core/core_locks.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/presence/presence_check.h"
#include "app/history/history_guard.h"
#include "platform/camera/camera_worker.h"
#include "platform/face/owner_identity.h"
#include "platform/log/discarded_result.h"
#include "platform/native/notifications.h"
#include "platform/settings_panel.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = boost::asio::awaitable<ActionResult>;

// Each pane name of the clients and the GNOME Settings panel nearest to it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kPanes = {{
    {"focus", "notifications"},
    {"camera", "camera"},
    {"calendar", "online-accounts"},
    {"microphone", "microphone"},
    {"notification", "notifications"},
    {"notifications", "notifications"},
    {"accessibility", "universal-access"},
    {"full_disk_access", "notifications"},
    {"input_monitoring", "universal-access"},
}};

json::Value outcome(const char* word) { return json::Value(json::Object{{"outcome", json::Value(word)}}); }

// The page target of an "open_…_settings" action, or none.
std::optional<std::string_view> settings_target(std::string_view action) {
  if (action == "open_notifications_settings") return "notifications";
  if (action == "open_accessibility_settings") return "accessibility";
  if (action == "open_camera_settings") return "camera";
  if (action == "open_input_monitoring_settings") return "input_monitoring";
  if (action == "open_calendar_settings") return "calendar";
  if (action == "open_full_disk_settings") return "full_disk_access";
  return std::nullopt;
}

Answer forget_profile(const ActionCall& call) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  auto clear = [identity = call.identity()] { return identity->clear_owner_identity(); };
  auto cleared = co_await runtime::run_blocking(std::move(clear));
  if (!cleared) co_return fail(kBackgroundTaskFailedText);
  if (!*cleared) co_return std::unexpected(cleared->error());
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    (*state)->set_presence(domain::model::UserPresence::unknown, kProfileForgottenReason, call.clock().now_ms());
    (*state)->presence.enrolled = false;
    (*state)->presence.identity_samples = 0;
    platform::discard_result("stop", call.audio().stop());
  }
  call.delivery().notify_changed();
  co_return outcome("forgotten");
}

Answer reload_profile(const ActionCall& call) {
  auto reload = [identity = call.identity()] { return identity->reload_owner_templates(); };
  auto reloaded = co_await runtime::run_blocking(std::move(reload));
  Result<std::size_t> count = reloaded ? std::move(*reloaded) : fail(kBackgroundTaskFailedText);
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    core::DeliveryState& d = **state;
    if (count) {
      d.presence.enrolled = *count > 0;
      d.presence.identity_samples = *count;
      d.presence.identity_storage_error.reset();
      d.set_presence(domain::model::UserPresence::unknown, kProfileRestoredReason, call.clock().now_ms());
    } else {
      d.presence.identity_storage_error = count.error().message();
    }
  }
  call.delivery().notify_changed();
  if (!count) co_return std::unexpected(count.error());
  co_return json::Value(json::Object{{"samples", json::Value(static_cast<std::uint64_t>(*count))}});
}

Answer request_notifications() {
  auto request = [] { return platform::native::request_notification_access(); };
  auto requested = co_await runtime::run_blocking(std::move(request));
  if (!requested) co_return fail(kBackgroundTaskFailedText);
  if (!*requested) co_return std::unexpected(requested->error());
  co_return outcome("requested");
}

Answer action_presence_action(const ActionCall& call, std::string action, PresenceWorld world) {
  if (action == "enroll" || action == "enroll_add" || action == "verify") {
    co_return co_await core::check_presence(call.shared_core(), std::move(action), call.context,
                                            world.system);
  }
  if (action == "forget") co_return co_await forget_profile(call);
  if (action == "unlock_identity") co_return co_await reload_profile(call);
  if (auto target = settings_target(action)) {
    if (auto opened = open_windows_settings(*target); !opened) co_return std::unexpected(opened.error());
    co_return outcome("opened");
  }
  if (action == "request_notifications") co_return co_await request_notifications();
  if (action == "request_camera") {
    platform::discard_result("open_windows_settings", open_windows_settings("camera"));
    co_return outcome("requested");
  }
  if (action == "request_accessibility" || action == "request_calendar" || action == "request_input_monitoring") {
    co_return outcome("requested");
  }
  co_return fail(kUnknownPresenceActionText);
}

Answer action_unlock_history_face(const ActionCall& call, PresenceWorld world) {
  auto attempt = co_await call.history_locks().password.lock();
  if (!attempt) co_return std::unexpected(attempt.error());
  std::uint64_t generation = 0;
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    generation = (*state)->history_lock.generation;
  }
  auto checked = co_await core::check_presence(call.shared_core(), "verify", call.context, world.system);
  if (!checked) co_return std::unexpected(checked.error());
  const json::Value* word = checked->find("outcome");
  const json::Value* applied = checked->find("applied");
  const bool owner = word != nullptr && word->is_string() && word->as_string() == "owner" && applied != nullptr &&
                     applied->is_bool() && applied->as_bool();
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    core::HistoryLock& lock = (*state)->history_lock;
    if (!owner || !live_gui_request(call.context) || (*state)->presence.locked || lock.generation != generation ||
        world_session_locked(world.history)) {
      co_return fail(kFaceUnlockFailedText);
    }
    history::grant_history_unlock(lock, call.context, world_now(world.history, call.clock()));
  }
  call.delivery().notify_changed();
  co_return json::Value();
}

}  // namespace

Result<void> open_windows_settings(std::string_view pane) {
  const auto* found = std::find_if(kPanes.begin(), kPanes.end(), [&](const auto& p) { return p.first == pane; });
  if (found == kPanes.end()) return fail(kUnknownPaneText);
  if (pane == "camera") platform::camera::set_camera_permission(0);
  if (!platform::open_settings_panel(found->second)) return fail(kCouldNotOpenSettingsText);
  return {};
}

void add_presence_actions(router::ActionTable& table, PresenceWorld world) {
  table.add<Action::presence_action>([world](const ActionCall& call, router::ActionParams params) {
    return action_presence_action(call, std::move(params.action), world);
  });
  table.add<Action::unlock_history_face>(
      [world](const ActionCall& call, router::NoParams) { return action_unlock_history_face(call, world); });
}

}  // namespace vurn::app::actions
