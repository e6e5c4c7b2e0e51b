#pragma once
// The session entries: the process's one session observer, its suspend and
// resume callbacks, whether the session may be spoken to now, and the
// system state the presence and delivery workers read every second.
//
// Here the session is logind's (over the system bus), the idle time the
// desktop's (GNOME's idle monitor, else the X server's; "idle_status" says
// why there is none), the output mute and device kind PulseAudio's. Focus assist,
// camera and microphone use cannot be read on this system: they are never
// busy, and the microphone and camera say "unsupported".

#include <cstdint>

extern "C" {
using vurn_win_session_callback = void (*)();

// Starts the session observer and the device-change counter once per
// process; does not wait for them.
void vurn_win_session_observer_start();
// Stores the callback (null removes it); it runs on the observer thread.
void vurn_win_set_suspend_callback(vurn_win_session_callback callback);
void vurn_win_set_resume_callback(vurn_win_session_callback callback);
// True while no observer is active, the machine suspends, the session is
// not active or is locked.
bool vurn_win_session_unavailable();
// Device entries that appeared in or left /dev since the observer started
// (or since the first call); only increases.
std::uint64_t vurn_win_device_change_count();
// The system state as a JSON object text (release with vurn_win_free).
char* vurn_win_system_state();
// Whether the desktop's interface language is Chinese.
bool vurn_win_ui_language_is_chinese();
}

namespace vurn::platform {
class SessionObserver;
}

namespace vurn::platform::native {

// The process's observer (started or not).
SessionObserver& session_observer();

}  // namespace vurn::platform::native
