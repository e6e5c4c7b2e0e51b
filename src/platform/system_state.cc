#include "platform/system_state.h"

#include "platform/camera/camera_worker.h"
#include "platform/native/audio.h"
#include "platform/native/native_json.h"
#include "platform/native/session.h"
#include "platform/session/session_observer.h"

namespace vurn::platform {
namespace {

using domain::json::Value;

// The camera worker's permission state and whether a preview runs.
void add_camera_state(Value& state) {
  state.set("camera_permission", camera::camera_permission_status());
  // The busy fields are only filled in where the reading has none, while permission and preview
  // are always overwritten with the worker's own values.
  if (state.find("camera_busy") == nullptr) state.set("camera_busy", false);
  if (state.find("camera_busy_status") == nullptr) state.set("camera_busy_status", "unsupported");
  state.set("camera_preview_active", camera::camera_preview_active());
}

}  // namespace

bool state_locked(const Value& state) {
  const Value* locked = state.find("locked");
  // With "locked" missing, null or the text "false" the result is true; only the boolean false
  // gives false.
  return !(locked != nullptr && locked->is_bool() && !locked->as_bool());
}

bool state_true(const Value& state, std::string_view key) {
  const Value* value = state.find(key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

Value unavailable_system_state(std::string error) {
  Value state(domain::json::Object{});
  state.set("locked", true);
  state.set("idle_seconds", 0.0);
  state.set("input_is_synthetic", false);
  state.set("microphone_status", "unsupported");
  state.set("error", std::move(error));
  add_camera_state(state);
  return state;
}

Value read_system_state() {
  auto native = native::parse_native_json(vurn_win_system_state());
  if (!native || !native->is_object()) {
    // A parse that succeeded without yielding an object has no error to quote, hence the fixed
    // text.
    return unavailable_system_state(native ? "Windows adapter returned no data" : native.error().message());
  }
  // Without the session observer the session cannot be read at all.
  if (!vurn::platform::native::session_observer().active()) {
    return unavailable_system_state("Session state unavailable");
  }
  add_camera_state(*native);
  return std::move(*native);
}

Value NativeSystemState::read() const { return read_system_state(); }

bool NativeSystemState::known() const { return session_state_known(); }

bool session_state_known() {
  const SessionObserver& observer = vurn::platform::native::session_observer();
  // An observer that was started but is not ready is the one case that gives false.
  return !observer.started() || observer.ready();
}

// The default takes a whole reading; NativeSystemState overrides it with a cheaper query.
bool SystemState::output_muted() const { return state_true(read(), "output_muted"); }

bool NativeSystemState::output_muted() const {
  // As in a whole reading: an unreadable session carries no mute.
  if (!vurn::platform::native::session_observer().active()) return false;
  // Any value but 1 counts as not muted.
  return native::default_output_muted() == 1;
}

}  // namespace vurn::platform
