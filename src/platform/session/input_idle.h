#pragma once
// The time since the user's last keyboard or pointer input, where the desktop
// keeps it: GNOME's idle monitor on the session bus wherever it answers
// (mutter_idle.h), else the X server's screen-saver extension on $DISPLAY
// over one held connection (opened again after it broke or DISPLAY changed).
// The monitor is asked off the caller's thread (request_input_idle); a
// reading takes its last answer, so a reader that answers only after the
// start is taken up and one that stalls holds nobody up. An alarm on the reader that answered (the monitor's watches, or
// the X server's IDLETIME counter through XSync) lets a caller sleep until
// the idle time crosses a threshold instead of asking every second.
// Thread-safe.

#include <cstdint>
#include <functional>
#include <optional>

namespace vurn::platform {

// A reading: the idle time, and "available", or why there is none:
// "no_display" (neither DISPLAY nor WAYLAND_DISPLAY is set), "unsupported"
// (a display, but no reader has answered on it) or "stalled" (a reader
// answered on this display and now none does).
struct IdleReading {
  std::optional<std::uint64_t> idle_ms;
  const char* status = "unsupported";
  // Which reader gave the idle time, 0 none: each owner of the idle monitor
  // and each X connection is a reader of its own (a connection is to one
  // server, and one at the same display later is another), whose first
  // answer may count from its own start rather than from an input.
  std::uint64_t reader = 0;
};
// Reads now: the monitor's last answer, else the X server. Kept as the last
// reading.
IdleReading read_input_idle();
// The last reading, its idle time grown by the time since; never asks a
// reader (for request paths).
IdleReading last_input_idle();

// Asks the idle monitor for a new answer unless a question is out; false
// when nobody can answer (no monitor on the bus: its arrival fires the
// alarm's callback). Each question ends, answered or not, within about two
// seconds, and runs the settled callback (on the reader's thread).
bool request_input_idle();
std::uint64_t input_idle_requests_settled();
void set_input_idle_settled_callback(std::function<void()> on_settled);

// A reading after the monitor answered a new question or gave up: blocks
// up to a few seconds, so never on a request path or a worker's executor.
IdleReading read_input_idle_now();

// Milliseconds since the last input (read_input_idle_now); none when no
// reader answers.
std::optional<std::uint64_t> input_idle_ms();

// Arms the idle alarm: with `idle_ms` below `threshold_ms` it fires when the
// idle time reaches the threshold, otherwise when input brings it below the
// threshold again. Only sends the request (no round trip), and only when the
// alarm is not already armed so. Armed on the reader of the last reading.
// False when that reader has no alarm (an X server without XSync or its
// IDLETIME counter) or none answered: the caller then keeps asking.
bool arm_idle_alarm(std::uint64_t threshold_ms, std::uint64_t idle_ms);

// While held (the session is locked, so that no idle time is read), the
// idle monitor's placed watch is not checked.
void hold_idle_checks(bool held);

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
// monitor fired, could not be placed, or the monitor's owner changed (on
// the monitor reader's thread). Replaced at any time.
int idle_alarm_descriptor();
void set_idle_alarm_queued_callback(std::function<void()> on_queued);

}  // namespace vurn::platform
