#pragma once
// The time since the user's last keyboard or pointer input, from the X
// server's screen-saver extension on $DISPLAY, over one held connection
// (opened again after it broke or DISPLAY changed), and an alarm on the
// server's IDLETIME counter (XSync) on the same connection, so that a caller
// can sleep until the idle time crosses a threshold instead of asking every
// second. Thread-safe.

#include <cstdint>
#include <functional>
#include <optional>

namespace vurn::platform {

// Milliseconds since the last input; none without a display or the extension.
std::optional<std::uint64_t> input_idle_ms();

// Arms the idle alarm: with `idle_ms` below `threshold_ms` it fires when the
// idle time reaches the threshold, otherwise when input brings it below the
// threshold again. Only sends the request (no round trip), and only when the
// alarm is not already armed so. False without a display, the XSync
// extension or its IDLETIME counter: the caller then keeps asking.
bool arm_idle_alarm(std::uint64_t threshold_ms, std::uint64_t idle_ms);

// Reads what the server sent, without waiting: true when the armed alarm
// fired, or the connection broke, since the last call.
bool idle_alarm_fired();

// The connection's descriptor, readable when the server sent something; -1
// without a connection. Readings on other threads may take the alarm's event
// off the socket first: `on_queued` runs (on that thread, not under a lock)
// when a reading leaves an unread event behind. Replaced at any time.
int idle_alarm_descriptor();
void set_idle_alarm_queued_callback(std::function<void()> on_queued);

}  // namespace vurn::platform
