#pragma once
// The time since the user's last keyboard or pointer input, where the desktop
// keeps it: GNOME's idle monitor on the session bus wherever it answers
// (mutter_idle.h), else the X server's screen-saver extension on $DISPLAY
// over one held connection (opened again after it broke or DISPLAY changed).
// Each reading asks again, so a reader that answers only after the start is
// taken up. An alarm on the reader that answered (the monitor's watches, or
// the X server's IDLETIME counter through XSync) lets a caller sleep until
// the idle time crosses a threshold instead of asking every second.
// Thread-safe.

#include <cstdint>
#include <functional>
#include <optional>

namespace vurn::platform {

// A reading: the idle time, and "available", or why there is none:
// "no_display" (neither DISPLAY nor WAYLAND_DISPLAY is set) or "unsupported"
// (a display, but no reader answers on it).
struct IdleReading {
  std::optional<std::uint64_t> idle_ms;
  const char* status = "unsupported";
};
IdleReading read_input_idle();

// Milliseconds since the last input; none when no reader answers.
std::optional<std::uint64_t> input_idle_ms();

// Arms the idle alarm: with `idle_ms` below `threshold_ms` it fires when the
// idle time reaches the threshold, otherwise when input brings it below the
// threshold again. Only sends the request (no round trip), and only when the
// alarm is not already armed so. Armed on the reader of the last reading.
// False when that reader has no alarm (an X server without XSync or its
// IDLETIME counter) or none answered: the caller then keeps asking.
bool arm_idle_alarm(std::uint64_t threshold_ms, std::uint64_t idle_ms);

// Reads what the server sent, without waiting: true when the armed alarm
// fired, or the connection broke, since the last call.
bool idle_alarm_fired();

// Whether the armed alarm comes through the queued callback alone (the idle
// monitor's watches) rather than through idle_alarm_descriptor().
bool idle_alarm_signalled();

// The X connection's descriptor, readable when the server sent something; -1
// without a connection or when the alarm is not the X server's. Readings on other threads may take the alarm's event
// off the socket first: `on_queued` runs (on that thread, not under a lock)
// when a reading leaves an unread event behind, and when a watch of the idle
// monitor fired (on the bus connection's thread). Replaced at any time.
int idle_alarm_descriptor();
void set_idle_alarm_queued_callback(std::function<void()> on_queued);

}  // namespace vurn::platform
