#include "app/actions/camera_actions.h"

#include <optional>
#include <string>
#include <utility>

#include "app/actions/history_actions.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/settings_service.h"
#include "app/history/history_guard.h"
#include "app/playback/job_actions.h"
#include "app/snapshot/records.h"
#include "platform/audio/output_devices.h"
#include "platform/camera/camera_worker.h"
#include "platform/camera/selection.h"
#include "platform/settings_panel.h"
#include "runtime/blocking.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
namespace camera = platform::camera;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = boost::asio::awaitable<ActionResult>;

// The blocking work's answer, or the pool's failure text.
template <class F>
Answer on_blocking_pool(F work) {
  auto done = co_await runtime::run_blocking(std::move(work));
  if (!done) co_return fail(kBackgroundTaskFailedText);
  co_return std::move(*done);
}

Answer action_get_permissions() {
  auto read = [] {
    snapshot::Permissions permissions;
    permissions.camera = camera::camera_permission_status();
    permissions.settings_available = platform::find_settings_program().has_value();
    return ActionResult(snapshot::permissions_value(permissions));
  };
  co_return co_await on_blocking_pool(std::move(read));
}

Answer action_get_camera_devices() {
  auto list = [] { return ActionResult(camera::camera_json(camera::camera_request(camera::CameraKind::list))); };
  co_return co_await on_blocking_pool(std::move(list));
}

Answer action_get_output_devices() {
  auto list = []() -> ActionResult {
    auto devices = platform::audio::list_output_devices();
    if (!devices) return std::unexpected(devices.error());
    json::Array out;
    for (auto& device : *devices) {
      out.emplace_back(json::Object{{"id", json::Value(std::move(device.id))},
                                    {"is_default", json::Value(device.is_default)},
                                    {"name", json::Value(std::move(device.name))}});
    }
    return json::Value(std::move(out));
  };
  co_return co_await on_blocking_pool(std::move(list));
}

Answer action_start_camera_preview(const ActionCall& call) {
  if (auto unlocked = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !unlocked) {
    co_return std::unexpected(unlocked.error());
  }
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    if ((*state)->presence.locked) co_return fail(playback::kUnlockComputerText);
    if ((*state)->verifying) co_return fail(kVerificationRunningText);
    (*state)->camera_preview_starting = true;
    (*state)->camera_preview_active = true;
  }
  std::string device = "default";
  if (auto settings = co_await call.settings().copy()) device = settings->camera_device_id;
  auto start = [device = std::move(device)] { return ActionResult(camera::start_selected_camera_preview(device)); };
  auto started = co_await on_blocking_pool(std::move(start));
  {
    auto state = co_await call.delivery().lock();
    if (state) {
      (*state)->camera_preview_starting = false;
      (*state)->camera_preview_active = started.has_value();
    }
  }
  call.delivery().notify_changed();
  co_return started;
}

Answer action_get_camera_frame(const ActionCall& call, std::string session) {
  if (auto unlocked = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !unlocked) {
    co_return std::unexpected(unlocked.error());
  }
  bool locked = true;
  {
    auto state = co_await call.delivery().lock();
    if (state) locked = (*state)->presence.locked;
  }
  if (locked) {
    if (auto cancelled = camera::cancel_camera_for_session_state(std::nullopt); !cancelled) {
      co_return std::unexpected(cancelled.error());
    }
    co_return fail(kLockedPreviewStoppedText);
  }
  auto read = [session = std::move(session)]() -> ActionResult {
    if (auto valid = camera::validate_camera_id(session); !valid) return std::unexpected(valid.error());
    return camera::camera_json(camera::camera_request(camera::CameraKind::preview_frame, session));
  };
  co_return co_await on_blocking_pool(std::move(read));
}

Answer action_stop_camera_preview(std::string session) {
  auto stop = [session = std::move(session)]() -> ActionResult {
    if (auto stopped = camera::cancel_camera_for_session_state(session); !stopped) return std::unexpected(stopped.error());
    return json::Value();
  };
  co_return co_await on_blocking_pool(std::move(stop));
}

}  // namespace

void add_camera_actions(router::ActionTable& table) {
  table.add<Action::get_permissions>([](const ActionCall&, router::NoParams) { return action_get_permissions(); });
  table.add<Action::get_camera_devices>([](const ActionCall&, router::NoParams) { return action_get_camera_devices(); });
  table.add<Action::get_output_devices>([](const ActionCall&, router::NoParams) { return action_get_output_devices(); });
  table.add<Action::start_camera_preview>(
      [](const ActionCall& call, router::NoParams) { return action_start_camera_preview(call); });
  table.add<Action::get_camera_frame>([](const ActionCall& call, router::SessionParams params) {
    return action_get_camera_frame(call, std::move(params.session_id));
  });
  table.add<Action::stop_camera_preview>(
      [](const ActionCall&, router::SessionParams params) { return action_stop_camera_preview(std::move(params.session_id)); });
}

}  // namespace vurn::app::actions
