#pragma once
// The idle time GNOME's compositor keeps (org.gnome.Mutter.IdleMonitor on
// the session bus, on Wayland and on X11 alike), and its watches as an alarm:
// AddIdleWatch while the user is present, AddUserActiveWatch while away; a
// WatchFired signal marks the alarm fired and runs the fired callback. One
// held connection (opened again after the bus broke or its address changed),
// so that the compositor keeps the watches. Thread-safe.

#include <cstdint>
#include <functional>
#include <optional>

namespace vurn::platform::mutter_idle {

// Milliseconds since the last input; none without a session bus or without
// the compositor's idle monitor on it.
std::optional<std::uint64_t> idle_ms();

// Arms the alarm as `arm_idle_alarm` does (input_idle.h): with `idle_ms`
// below `threshold_ms` it fires when the idle time reaches the threshold,
// otherwise on the next input. False when the monitor does not answer.
bool arm(std::uint64_t threshold_ms, std::uint64_t idle_ms);

// True when the armed watch fired, or the monitor went away, since the last
// call.
bool take_fired();

// Runs on the bus connection's thread (not under a lock) when the armed watch
// fires or the monitor's owner changed; replaced at any time.
void set_fired_callback(std::function<void()> on_fired);

}  // namespace vurn::platform::mutter_idle
