#include "platform/session/input_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/sync.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/session/display_loss.h"
#include "platform/session/mutter_idle.h"

namespace vurn::platform {
namespace {

// One connection for every reading: the X server counts a client that goes
// away as activity, so a connection per reading would keep the idle time
// near zero.
std::mutex g_mutex;
Display* g_display = nullptr;
// Connections given up are kept, never closed: closing one whose server went
// away runs Xlib's error path, which can close its descriptor twice.
std::vector<Display*> g_abandoned;
std::string g_display_name;
bool g_broken = false;
// Counts the connections opened: each is a reader of its own.
std::uint64_t g_connection_serial = 0;

// The idle alarm of the current connection (under g_mutex).
enum class Armed { kNone, kReaching, kLeaving };
struct Alarm {
  bool probed = false;  // the extension and the counter were looked for
  bool usable = false;
  int event_base = 0;
  XSyncCounter counter = 0;
  XSyncAlarm alarm = 0;
  Armed armed = Armed::kNone;
  std::uint64_t threshold_ms = 0;
  bool fired = false;
};
Alarm g_alarm;
std::function<void()> g_on_queued;

// Called in place of Xlib's exit when the connection breaks; the next
// reading opens a new one.
void on_io_error_exit(Display*, void*) { g_broken = true; }

// Gives the connection up once it broke: its alarm went with it, which a
// waiter learns once. Under g_mutex.
void give_up_broken() {
  if (g_display == nullptr || !g_broken) return;
  g_abandoned.push_back(g_display);
  g_display = nullptr;
  g_alarm = Alarm{};
  g_alarm.fired = true;
}

// The connection to $DISPLAY, opened again after it broke or the name
// changed; null without one. Under g_mutex.
Display* connection() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  if (g_display != nullptr && g_display_name != name) g_broken = true;
  give_up_broken();
  if (g_display == nullptr) {
    g_broken = false;
    g_display = XOpenDisplay(name);
    if (g_display == nullptr) return nullptr;
    g_display_name = name;
    ++g_connection_serial;
    report_display_loss(g_display, &on_io_error_exit, nullptr);
  }
  return g_display;
}

// Takes the events the connection holds; an alarm event ends the arming.
void drain(Display* display, int mode) {
  while (!g_broken && XEventsQueued(display, mode) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (g_alarm.usable && event.type == g_alarm.event_base + XSyncAlarmNotify) {
      g_alarm.fired = true;
      g_alarm.armed = Armed::kNone;
    }
    mode = QueuedAlready;
  }
  give_up_broken();
}

bool probe_alarm(Display* display) {
  if (g_alarm.probed) return g_alarm.usable;
  g_alarm.probed = true;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XSyncQueryExtension(display, &g_alarm.event_base, &error_base) ||
      !XSyncInitialize(display, &major, &minor)) {
    return false;
  }
  int count = 0;
  XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count);
  for (int i = 0; i < count; ++i) {
    if (counters[i].name != nullptr && std::strcmp(counters[i].name, "IDLETIME") == 0) {
      g_alarm.counter = counters[i].counter;
      g_alarm.usable = true;
    }
  }
  if (counters != nullptr) XSyncFreeSystemCounterList(counters);
  return g_alarm.usable && !g_broken;
}

// The X server's idle time (the screen-saver extension), and the connection
// it came over.
struct XIdle {
  std::uint64_t idle_ms = 0;
  std::uint64_t connection = 0;
};
std::optional<XIdle> x_idle() {
  std::optional<XIdle> idle;
  bool left_event = false;
  std::function<void()> on_queued;
  {
    std::lock_guard lock(g_mutex);
    Display* display = connection();
    if (display == nullptr) return std::nullopt;
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(display, &event_base, &error_base) || g_broken) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return std::nullopt;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0 && !g_broken) {
      idle = XIdle{info->idle, g_connection_serial};
    }
    XFree(info);
    // The replies' read may have brought an alarm event along, which leaves
    // the descriptor quiet.
    left_event = !g_broken && XEventsQueued(display, QueuedAlready) > 0;
    if (left_event) on_queued = g_on_queued;
  }
  if (on_queued) on_queued();
  return idle;
}

bool x_arm_alarm(std::uint64_t threshold_ms, std::uint64_t idle_ms) {
  std::lock_guard lock(g_mutex);
  Display* display = connection();
  if (display == nullptr || !probe_alarm(display)) return false;
  drain(display, QueuedAfterReading);
  const Armed wanted = idle_ms < threshold_ms ? Armed::kReaching : Armed::kLeaving;
  if (g_alarm.armed == wanted && g_alarm.threshold_ms == threshold_ms) return !g_broken;
  // Comparisons rather than transitions: an alarm whose condition already
  // holds when it is set fires at once, so a crossing between the reading
  // and this request is not missed. With no delta it then goes inactive.
  XSyncAlarmAttributes attributes{};
  attributes.trigger.counter = g_alarm.counter;
  attributes.trigger.value_type = XSyncAbsolute;
  XSyncIntsToValue(&attributes.trigger.wait_value, static_cast<unsigned int>(threshold_ms & 0xffffffffU),
                   static_cast<int>(threshold_ms >> 32));
  attributes.trigger.test_type = wanted == Armed::kReaching ? XSyncPositiveComparison : XSyncNegativeComparison;
  XSyncIntToValue(&attributes.delta, 0);
  attributes.events = True;
  const unsigned long mask =
      XSyncCACounter | XSyncCAValueType | XSyncCAValue | XSyncCATestType | XSyncCADelta | XSyncCAEvents;
  if (g_alarm.alarm == 0) {
    g_alarm.alarm = XSyncCreateAlarm(display, mask, &attributes);
  } else {
    XSyncChangeAlarm(display, g_alarm.alarm, mask, &attributes);
  }
  XFlush(display);
  if (g_broken || g_alarm.alarm == 0) return false;
  g_alarm.armed = wanted;
  g_alarm.threshold_ms = threshold_ms;
  return true;
}

bool x_alarm_fired() {
  std::lock_guard lock(g_mutex);
  if (g_display != nullptr) drain(g_display, QueuedAfterReading);
  give_up_broken();
  const bool fired = g_alarm.fired;
  g_alarm.fired = false;
  return fired;
}

int x_alarm_descriptor() {
  std::lock_guard lock(g_mutex);
  return g_display != nullptr && !g_broken ? ConnectionNumber(g_display) : -1;
}

bool name_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Which reader answered last; the alarm is armed on it.
enum class Source { kNone, kMutter, kX };
std::atomic<Source> g_source{Source::kNone};

// The last reading, for the request paths (under g_last_mutex).
struct LastReading {
  IdleReading reading;
  std::chrono::steady_clock::time_point at{};
  bool answered = false;    // a reader answered on this desktop
  std::string desktop;      // the display and bus names it answered on
  std::string reader_key;   // the reader that answered last, and its number
  std::uint64_t reader = 0;
};
std::mutex g_last_mutex;
LastReading g_last;

}  // namespace

IdleReading read_input_idle() {
  IdleReading out;
  const auto monitor = mutter_idle::last();
  std::optional<XIdle> x;
  std::string reader;
  if (monitor.idle_ms) {
    g_source.store(Source::kMutter);
    out.idle_ms = monitor.idle_ms;
    reader = "monitor " + monitor.owner;
  } else if (!monitor.owned && (x = x_idle())) {
    // A monitor that is there but does not answer is the desktop's reader
    // still: the X server (Xwayland beside it) knows nothing of its input.
    g_source.store(Source::kX);
    out.idle_ms = x->idle_ms;
    reader = "x " + std::to_string(x->connection);
  } else {
    g_source.store(Source::kNone);
  }
  const std::string desktop =
      variable("DISPLAY") + "\n" + variable("WAYLAND_DISPLAY") + "\n" + variable("DBUS_SESSION_BUS_ADDRESS");
  std::lock_guard lock(g_last_mutex);
  if (g_last.desktop != desktop) {
    g_last.desktop = desktop;
    g_last.answered = false;
  }
  if (out.idle_ms) {
    out.status = "available";
    g_last.answered = true;
    reader = desktop + "\n" + reader;
    if (reader != g_last.reader_key) {
      g_last.reader_key = std::move(reader);
      ++g_last.reader;
    }
    out.reader = g_last.reader;
  } else if (g_last.answered) {
    out.status = "stalled";
  } else {
    out.status = name_set("DISPLAY") || name_set("WAYLAND_DISPLAY") ? "unsupported" : "no_display";
  }
  g_last.reading = out;
  g_last.at = std::chrono::steady_clock::now();
  return out;
}

IdleReading last_input_idle() {
  std::lock_guard lock(g_last_mutex);
  if (g_last.at == std::chrono::steady_clock::time_point{}) {
    IdleReading none;
    none.status = name_set("DISPLAY") || name_set("WAYLAND_DISPLAY") ? "unsupported" : "no_display";
    return none;
  }
  IdleReading out = g_last.reading;
  if (out.idle_ms) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             g_last.at);
    *out.idle_ms += static_cast<std::uint64_t>(std::max<std::int64_t>(since.count(), 0));
  }
  return out;
}

bool request_input_idle() { return mutter_idle::request(); }

std::uint64_t input_idle_requests_settled() { return mutter_idle::settled(); }

void set_input_idle_settled_callback(std::function<void()> on_settled) {
  mutter_idle::set_settled_callback(std::move(on_settled));
}

IdleReading read_input_idle_now() {
  const std::uint64_t before = mutter_idle::settled();
  if (mutter_idle::request()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (mutter_idle::settled() == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return read_input_idle();
}

std::optional<std::uint64_t> input_idle_ms() { return read_input_idle_now().idle_ms; }

bool arm_idle_alarm(std::uint64_t threshold_ms, std::uint64_t idle_ms) {
  switch (g_source.load()) {
    case Source::kMutter: return mutter_idle::arm(threshold_ms, idle_ms);
    case Source::kX: return x_arm_alarm(threshold_ms, idle_ms);
    case Source::kNone: return false;
  }
  return false;
}

void hold_idle_checks(bool held) { mutter_idle::hold_checks(held); }

bool idle_alarm_fired() {
  // Both are taken, so that neither keeps a stale mark; the X alarm counts
  // unless the monitor is the reader (a connection it outlived breaks).
  const bool mutter = mutter_idle::take_fired();
  const bool x = x_alarm_fired();
  return mutter || (x && g_source.load() != Source::kMutter);
}

bool idle_alarm_signalled() { return g_source.load() == Source::kMutter; }

int idle_alarm_descriptor() { return g_source.load() == Source::kX ? x_alarm_descriptor() : -1; }

void set_idle_alarm_queued_callback(std::function<void()> on_queued) {
  mutter_idle::set_fired_callback(on_queued);
  std::lock_guard lock(g_mutex);
  g_on_queued = std::move(on_queued);
}

}  // namespace vurn::platform
