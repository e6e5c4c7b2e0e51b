#include "platform/native/session.h"

#include "platform/native/audio.h"
#include "platform/native/camera.h"
#include "platform/native/native_json.h"
#include "platform/native/popup.h"
#include "platform/session/device_changes.h"
#include "platform/session/input_idle.h"
#include "platform/session/session_observer.h"
#include "platform/ui_language.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace vurn::platform::native {

namespace {

// Lock, session end and suspend stop the camera and hide both popups before
// the service hears of it.
SessionObserver::Callback suspend_handling(vurn_win_session_callback callback) {
  return [callback] {
    vurn_win_camera_cancel();
    vurn_win_caption_hide();
    vurn_win_code_alert_hide();
    if (callback != nullptr) callback();
  };
}

}  // namespace

SessionObserver& session_observer() {
  static SessionObserver* observer = [] {
    auto* made = new SessionObserver();  // lives as long as the process
    made->set_suspend_callback(suspend_handling(nullptr));
    return made;
  }();
  return *observer;
}

}  // namespace vurn::platform::native

namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

extern "C" {

void vurn_win_session_observer_start() {
  vurn::platform::system_device_changes();
  vurn::platform::native::session_observer().start();
}

void vurn_win_set_suspend_callback(vurn_win_session_callback callback) {
  vurn::platform::native::session_observer().set_suspend_callback(vurn::platform::native::suspend_handling(callback));
}

void vurn_win_set_resume_callback(vurn_win_session_callback callback) {
  vurn::platform::SessionObserver::Callback stored;
  if (callback != nullptr) stored = callback;
  vurn::platform::native::session_observer().set_resume_callback(std::move(stored));
}

bool vurn_win_session_unavailable() { return vurn::platform::native::session_observer().session_unavailable(); }

std::uint64_t vurn_win_device_change_count() { return vurn::platform::system_device_changes().count(); }

char* vurn_win_system_state() {
  using vurn::platform::native::json_escape;
  // An idle time that cannot be read is no lock: the lock is the session's.
  // The last reading: the presence worker reads the desktop; a request
  // waits for no reader.
  const auto reading = vurn::platform::last_input_idle();
  const auto& idle = reading.idle_ms;
  const bool locked = vurn_win_session_unavailable();
  char idle_text[64];
  std::snprintf(idle_text, sizeof idle_text, "%f", idle ? static_cast<double>(*idle) / 1000.0 : 0.0);
  const bool muted = vurn::platform::native::default_output_muted() == 1;
  const bool builtin = vurn_win_output_endpoint_kind("default") == 1;
  std::string out = "{";
  out += "\"locked\":" + flag(locked);
  out += ",\"idle_seconds\":" + std::string(idle_text);
  out += ",\"output_muted\":" + flag(muted);
  out += ",\"output_builtin_speaker\":" + flag(builtin);
  out += ",\"focus_active\":false";
  out += ",\"focus_status\":" + json_escape("available");
  out += ",\"camera_busy\":false";
  out += ",\"camera_busy_status\":" + json_escape("unsupported");
  out += ",\"input_source_pid\":-1";
  out += ",\"input_is_synthetic\":false";
  out += ",\"input_origin_known\":false";
  out += ",\"accessibility\":true";
  out += ",\"input_monitoring\":true";
  out += ",\"input_tap_active\":" + flag(idle.has_value());
  out += ",\"session_observer_active\":" + flag(vurn::platform::native::session_observer().active());
  out += ",\"session_found\":" + flag(vurn::platform::native::session_observer().session_followed());
  out += ",\"microphone_busy\":false";
  out += ",\"microphone_status\":" + json_escape("unsupported");
  out += ",\"microphone_detail\":" + json_escape("WASAPI microphone check unavailable");
  out += ",\"idle_status\":" + json_escape(reading.status);
  out += "}";
  return vurn::platform::native::native_text(out);
}

bool vurn_win_ui_language_is_chinese() { return vurn::platform::ui_language_is_chinese(); }

}  // extern "C"
