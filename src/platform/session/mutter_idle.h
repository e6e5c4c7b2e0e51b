#pragma once
// The idle time GNOME's compositor keeps (org.gnome.Mutter.IdleMonitor on
// the session bus, on Wayland and on X11 alike), and its watches as an alarm:
// AddIdleWatch while the user is present, AddUserActiveWatch while away; a
// WatchFired signal of the monitor's owner marks the alarm fired and runs the
// fired callback. The calls run on a reader thread of their own over one held
// connection (opened again after the bus broke or its address changed), one
// reading in flight at a time; callers only ask for a reading and read the
// last one, so no caller waits for a monitor that stalls. A monitor is asked
// only while its name has an owner. While a watch waits the reader asks
// once a minute at most whether it should have fired (a compositor may drop
// its watches) and fires it then. Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vurn::runtime {
class Notify;
}

namespace vurn::platform::mutter_idle {

// The last reading: the idle time now (the last answer plus the time since,
// kept below the threshold of an idle watch that waits unless the answer was
// past it), while the last call answered.
struct Last {
  std::optional<std::uint64_t> idle_ms;
  bool owned = false;  // the monitor's name has an owner
  // The unique bus name that gave the idle time: a compositor started
  // anew has another, and counts the idle time from its own start.
  std::string owner;
  std::chrono::steady_clock::time_point answered_at{};
};
Last last();

// Starts a reading unless one is in flight. False when none is started
// because none can answer (no session bus, or nobody owns the monitor's
// name; the last reading then says so), or because a placed watch waits: it
// tells of the next change (or its loss), and the last reading stands.
bool request();

// A reading asked for by a request path: started even while a watch waits,
// unless one is in flight. `out` false when none can answer; else the
// reading ends once settled() passes `settled`.
struct Question {
  bool out = false;
  std::uint64_t settled = 0;
  std::chrono::steady_clock::time_point asked{};  // when the reading out was asked for
};
Question ask();
// Notified whenever a reading ended; it may also wake a waiter spuriously.
runtime::Notify& answered();

// The number of readings that ended (answered or not); increases.
std::uint64_t settled();

// Arms the alarm as `arm_idle_alarm` does (input_idle.h): with `idle_ms`
// below `threshold_ms` it fires when the idle time reaches the threshold,
// otherwise on the next input. The watch is placed by the reader thread;
// false when the last reading did not answer.
bool arm(std::uint64_t threshold_ms, std::uint64_t idle_ms);

// While held (the session is locked), a placed watch is not checked.
void hold_checks(bool held);

// True when the armed watch fired, or the monitor went away, since the last
// call.
bool take_fired();

// Run on the reader thread (not under a lock): `on_fired` when the armed
// watch fires, a watch could not be placed or the monitor's owner changed;
// `on_settled` when a reading ended. Replaced at any time.
void set_fired_callback(std::function<void()> on_fired);
void set_settled_callback(std::function<void()> on_settled);

}  // namespace vurn::platform::mutter_idle
