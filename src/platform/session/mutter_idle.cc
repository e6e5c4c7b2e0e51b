#include "platform/session/mutter_idle.h"

#include "platform/process/thread_name.h"
#include "platform/session/bus_connection.h"
#include "runtime/notify.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vurn::platform::mutter_idle {
namespace {

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";
constexpr int kCallTimeoutMs = 2000;
// How often at most a placed watch is checked (check_watch), and how long
// after an idle watch should have fired at the earliest.
constexpr std::chrono::seconds kWatchCheck{60};
constexpr std::chrono::seconds kWatchGrace{5};

using Steady = std::chrono::steady_clock;

// What callers read, under g_shared_mutex, which is never held across a call.
struct Shared {
  bool connected = false;  // the reader holds a bus connection
  bool owned = false;      // and the monitor's name has an owner on it
  bool in_flight = false;
  Steady::time_point asked{};  // when the reading in flight was asked for
  bool answering = false;      // the last reading answered
  std::uint64_t idle_ms = 0;
  std::string answered_by;  // the owner's unique name
  Steady::time_point at{};
  std::uint64_t settled = 0;
  // A placed watch waits, and the threshold of an idle watch (0 for a
  // user-active one): until it fires the idle time stays below it.
  bool watching = false;
  std::uint64_t below_ms = 0;
};
std::mutex g_shared_mutex;
Shared g_shared;
std::atomic<bool> g_fired{false};
std::atomic<bool> g_checks_held{false};

// When a placed watch is checked at the earliest: a minute after the last
// answer, and not before an idle watch should have fired. Under
// g_shared_mutex.
Steady::time_point answer_check_due() {
  Steady::duration wait = kWatchCheck;
  if (g_shared.below_ms > g_shared.idle_ms) {
    const std::chrono::milliseconds reached(g_shared.below_ms - g_shared.idle_ms);
    wait = std::max(wait, Steady::duration(reached + kWatchGrace));
  }
  return g_shared.at + wait;
}

runtime::Notify& answers() {
  static auto* made = new runtime::Notify();  // lives as long as the process
  return *made;
}

std::mutex g_callback_mutex;
std::shared_ptr<std::function<void()>> g_on_fired;
std::shared_ptr<std::function<void()>> g_on_settled;

void run(const std::shared_ptr<std::function<void()>>& slot) {
  std::shared_ptr<std::function<void()>> callback;
  {
    std::lock_guard lock(g_callback_mutex);
    callback = slot;
  }
  if (callback && *callback) (*callback)();
}
void run_fired_callback() { run(g_on_fired); }
void run_settled_callback() { run(g_on_settled); }

enum class Armed { kNone, kReaching, kLeaving };

// Everything below is the reader thread's own: only closures posted to its
// context touch it.
struct Reader {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::string address;
  std::string owner;  // the monitor's unique name; empty: nobody owns it
  guint owner_subscription = 0;
  guint fired_subscription = 0;
  gulong closed_handler = 0;
  // Changes with the connection and the owner: a reply of an earlier one
  // says nothing about the watches now.
  std::uint64_t generation = 0;
  Armed armed = Armed::kNone;
  std::uint64_t threshold_ms = 0;
  std::uint32_t placed = 0;      // the last watch added and not removed
  std::uint32_t watch = 0;       // the armed watch; 0 none
  std::uint32_t last_fired = 0;  // the last id WatchFired named
  // The timeout of the armed watch's check, and when the last check asked.
  GSource* check = nullptr;
  Steady::time_point checked{};
};

Reader& reader();

void publish_watch(const Reader& r) {
  std::lock_guard lock(g_shared_mutex);
  g_shared.watching = r.watch != 0;
  g_shared.below_ms = r.watch != 0 && r.armed == Armed::kReaching ? r.threshold_ms : 0;
}

// Runs `work` on the reader thread.
void post(std::function<void()> work) {
  auto* held = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      reader().context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void publish_owner(Reader& r) {
  std::lock_guard lock(g_shared_mutex);
  g_shared.connected = r.bus != nullptr;
  g_shared.owned = !r.owner.empty();
  if (r.owner.empty()) g_shared.answering = false;
}

void cancel_check(Reader& r) {
  if (r.check == nullptr) return;
  g_source_destroy(r.check);
  g_source_unref(r.check);
  r.check = nullptr;
}

// The armed watch is gone with its connection or its compositor.
void forget_watch(Reader& r) {
  r.armed = Armed::kNone;
  r.placed = 0;
  cancel_check(r);
  if (r.watch != 0) {
    r.watch = 0;
    publish_watch(r);
    g_fired.store(true);
  }
}

void fire(Reader& r) {
  cancel_check(r);
  r.watch = 0;
  r.armed = Armed::kNone;
  publish_watch(r);
  g_fired.store(true);
  run_fired_callback();
}

void set_owner(Reader& r, std::string owner) {
  if (owner == r.owner) return;
  r.owner = std::move(owner);
  ++r.generation;
  forget_watch(r);
  publish_owner(r);
  run_fired_callback();
}

void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
               GVariant* parameters, gpointer) {
  Reader& r = reader();
  const std::string_view name = member != nullptr ? member : "";
  if (name == "NameOwnerChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    const gchar* owned = nullptr;
    const gchar* now = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &owned, nullptr, &now);
    if (std::string_view(owned) == kName) set_owner(r, now);
    return;
  }
  // Any client may send a WatchFired of this interface: only the monitor's
  // owner is heard.
  if (name != "WatchFired" || sender == nullptr || r.owner.empty() || r.owner != sender ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
    return;
  }
  guint32 id = 0;
  g_variant_get(parameters, "(u)", &id);
  r.last_fired = id;
  if (id != 0 && id == r.watch) fire(r);
}

void drop_bus(Reader& r) {
  if (r.bus == nullptr) return;
  g_dbus_connection_signal_unsubscribe(r.bus, r.owner_subscription);
  g_dbus_connection_signal_unsubscribe(r.bus, r.fired_subscription);
  g_signal_handler_disconnect(r.bus, r.closed_handler);
  g_dbus_connection_close_sync(r.bus, nullptr, nullptr);
  g_object_unref(r.bus);
  r.bus = nullptr;
  r.owner.clear();
  ++r.generation;
  forget_watch(r);
  publish_owner(r);
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer) {
  // Emitted inside the signal machinery: the connection goes after it.
  post([] {
    Reader& r = reader();
    if (r.bus != nullptr && g_dbus_connection_is_closed(r.bus)) {
      drop_bus(r);
      run_fired_callback();
    }
  });
}

// The monitor's owner now; empty when nobody owns the name.
std::string name_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kName),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, nullptr);
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner != nullptr ? owner : "";
  g_variant_unref(reply);
  return out;
}

// The session bus, opened again after it broke or its address changed;
// null without one.
GDBusConnection* ensure_bus(Reader& r) {
  std::string address;
  if (session_bus_present()) {
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (found != nullptr) address = found;
    g_free(found);
  }
  if (r.bus != nullptr && (address != r.address || g_dbus_connection_is_closed(r.bus))) drop_bus(r);
  if (address.empty() || r.bus != nullptr) return r.bus;
  r.bus = open_bus_connection(address.c_str());
  if (r.bus == nullptr) {
    publish_owner(r);
    return nullptr;
  }
  r.address = address;
  ++r.generation;
  r.closed_handler = g_signal_connect(r.bus, "closed", G_CALLBACK(&on_closed), nullptr);
  // The owner's changes first, so that none between them and the look-up
  // is missed.
  r.owner_subscription = g_dbus_connection_signal_subscribe(
      r.bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kName,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, nullptr, nullptr);
  r.fired_subscription = g_dbus_connection_signal_subscribe(r.bus, kName, kInterface, "WatchFired", kPath, nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, nullptr, nullptr);
  r.owner = name_owner(r.bus);
  publish_owner(r);
  return r.bus;
}

// One asynchronous call on the monitor; `done` gets its reply body of
// `reply_type` (null when it did not answer) on the reader thread.
using Done = std::function<void(GVariant* body, const std::string& sender)>;
void call(Reader& r, const char* method, GVariant* args, const char* reply_type, Done done) {
  GDBusMessage* message = g_dbus_message_new_method_call(r.owner.c_str(), kPath, kInterface, method);
  if (args != nullptr) g_dbus_message_set_body(message, args);
  g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  struct Pending {
    Done done;
    std::string reply_type;
  };
  auto* pending = new Pending{std::move(done), reply_type};
  g_dbus_connection_send_message_with_reply(
      r.bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> held(static_cast<Pending*>(data));
        GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result,
                                                                               nullptr);
        GVariant* body = nullptr;
        std::string sender;
        if (reply != nullptr && g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
          body = g_dbus_message_get_body(reply);
          if (body != nullptr && !g_variant_is_of_type(body, G_VARIANT_TYPE(held->reply_type.c_str()))) body = nullptr;
          if (const gchar* from = g_dbus_message_get_sender(reply)) sender = from;
        }
        held->done(body, sender);
        if (reply != nullptr) g_object_unref(reply);
      },
      pending);
  g_object_unref(message);
}

// A call nobody waits for the answer of.
void send_only(Reader& r, const char* method, GVariant* args) {
  GDBusMessage* message = g_dbus_message_new_method_call(r.owner.c_str(), kPath, kInterface, method);
  g_dbus_message_set_body(message, args);
  g_dbus_message_set_flags(message, static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_AUTO_START |
                                                                   G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED));
  g_dbus_connection_send_message(r.bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(message);
}

void settle(const std::optional<std::uint64_t>& idle, const std::string& sender = {}) {
  {
    std::lock_guard lock(g_shared_mutex);
    g_shared.in_flight = false;
    g_shared.answering = idle.has_value();
    if (idle) {
      g_shared.idle_ms = *idle;
      g_shared.answered_by = sender;
      g_shared.at = Steady::now();
    }
    ++g_shared.settled;
  }
  // Every waiter now, and one that is about to wait.
  answers().notify_all();
  answers().notify_one();
  run_settled_callback();
}

std::optional<std::uint64_t> idle_of(GVariant* body) {
  if (body == nullptr) return std::nullopt;
  guint64 idle = 0;
  g_variant_get(body, "(t)", &idle);
  return idle;
}

void read_idle() {
  Reader& r = reader();
  if (ensure_bus(r) == nullptr || r.owner.empty()) {
    settle(std::nullopt);
    return;
  }
  const std::uint64_t generation = r.generation;
  call(r, "GetIdletime", nullptr, "(t)", [generation](GVariant* body, const std::string& sender) {
    Reader& now = reader();
    // An answer of an owner that has gone since says nothing now.
    const bool current = generation == now.generation && sender == now.owner;
    settle(current ? idle_of(body) : std::nullopt, sender);
  });
}

// The monitor's idle time, answered for a check rather than a reading.
void record_answer(std::uint64_t idle, const std::string& sender) {
  std::lock_guard lock(g_shared_mutex);
  g_shared.answering = true;
  g_shared.idle_ms = idle;
  g_shared.answered_by = sender;
  g_shared.at = Steady::now();
}

void check_watch();

// Sets the armed watch's check: due a minute after the last answer (not
// before an idle watch could have fired) and a minute after the last check.
void schedule_check(Reader& r) {
  cancel_check(r);
  if (r.watch == 0) return;
  Steady::time_point due;
  {
    std::lock_guard lock(g_shared_mutex);
    due = std::max(answer_check_due(), r.checked + kWatchCheck);
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Steady::now());
  r.check = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)));
  g_source_set_callback(
      r.check,
      [](gpointer) -> gboolean {
        check_watch();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_source_attach(r.check, r.context);
}

// A watch that never fires (a compositor that dropped it, another
// implementation of the interface) would hide every change from then on:
// the idle time is asked for, and one past the watch's condition fires it.
void check_watch() {
  Reader& r = reader();
  g_source_unref(r.check);
  r.check = nullptr;
  if (r.watch == 0 || r.bus == nullptr || r.owner.empty()) return;
  if (g_checks_held.load()) {
    r.checked = Steady::now();
    schedule_check(r);
    return;
  }
  bool moved_on = false;
  {
    // An answer since the check was set moved it on.
    std::lock_guard lock(g_shared_mutex);
    moved_on = Steady::now() < answer_check_due();
  }
  if (moved_on) {
    schedule_check(r);
    return;
  }
  r.checked = Steady::now();
  const std::uint64_t generation = r.generation;
  const std::uint32_t id = r.watch;
  const bool reaching = r.armed == Armed::kReaching;
  const std::uint64_t threshold_ms = r.threshold_ms;
  call(r, "GetIdletime", nullptr, "(t)",
       [generation, id, reaching, threshold_ms](GVariant* body, const std::string& sender) {
         Reader& now = reader();
         if (generation != now.generation || now.watch != id) return;
         const auto idle = idle_of(body);
         if (idle && sender == now.owner) {
           record_answer(*idle, sender);
           if (reaching == (*idle >= threshold_ms)) {
             fire(now);
             return;
           }
         }
         schedule_check(now);
       });
}

void arm_failed() {
  g_fired.store(true);
  run_fired_callback();
}

void place_watch(std::uint64_t threshold_ms, std::uint64_t idle_ms) {
  Reader& r = reader();
  if (r.bus == nullptr || r.owner.empty()) {
    arm_failed();
    return;
  }
  const Armed wanted = idle_ms < threshold_ms ? Armed::kReaching : Armed::kLeaving;
  if (r.armed == wanted && r.threshold_ms == threshold_ms && r.watch != 0) return;
  cancel_check(r);
  r.watch = 0;
  publish_watch(r);
  if (r.placed != 0) {
    // An idle watch fires at every crossing until removed; a fired
    // user-active watch is gone already.
    send_only(r, "RemoveWatch", g_variant_new("(u)", r.placed));
    r.placed = 0;
  }
  r.armed = wanted;
  r.threshold_ms = threshold_ms;
  const std::uint64_t generation = r.generation;
  auto placed = [generation, wanted, threshold_ms](GVariant* body, const std::string&) {
    Reader& now = reader();
    if (generation != now.generation || now.armed != wanted || now.threshold_ms != threshold_ms) return;
    guint32 id = 0;
    if (body != nullptr) g_variant_get(body, "(u)", &id);
    if (id == 0) {
      now.armed = Armed::kNone;
      arm_failed();
      return;
    }
    now.placed = id;
    now.watch = id;
    // A signal that came before the reply named the id.
    if (now.last_fired == id) {
      fire(now);
      return;
    }
    publish_watch(now);
    schedule_check(now);
    if (wanted != Armed::kLeaving) return;
    // Input between the reading and the watch would wait for the next
    // input: read again.
    call(now, "GetIdletime", nullptr, "(t)", [generation, id, threshold_ms](GVariant* body, const std::string&) {
      Reader& later = reader();
      const auto idle = idle_of(body);
      if (generation == later.generation && later.watch == id && idle && *idle < threshold_ms) fire(later);
    });
  };
  if (wanted == Armed::kReaching) {
    call(r, "AddIdleWatch", g_variant_new("(t)", static_cast<guint64>(threshold_ms)), "(u)", std::move(placed));
  } else {
    call(r, "AddUserActiveWatch", nullptr, "(u)", std::move(placed));
  }
}

Reader& reader() {
  static Reader* made = [] {
    auto* r = new Reader();  // lives as long as the process, with its thread
    r->context = g_main_context_new();
    r->loop = g_main_loop_new(r->context, FALSE);
    std::thread([r] {
      set_current_thread_name("vurn-idle");
      g_main_context_push_thread_default(r->context);
      g_main_loop_run(r->loop);
    }).detach();
    return r;
  }();
  return *made;
}

}  // namespace

Last last() {
  std::lock_guard lock(g_shared_mutex);
  Last out;
  out.owned = g_shared.owned;
  if (g_shared.answering) {
    out.owner = g_shared.answered_by;
    out.answered_at = g_shared.at;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - g_shared.at);
    out.idle_ms = g_shared.idle_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(since.count(), 0));
    // Input since the answer is unknown but for the watch: it has not
    // reached the threshold. An answer past it is the monitor's own: that
    // watch did not fire.
    if (g_shared.watching && g_shared.below_ms > g_shared.idle_ms) {
      *out.idle_ms = std::min(*out.idle_ms, g_shared.below_ms - 1);
    }
  }
  return out;
}

namespace {

// Starts a reading unless one is in flight; `even_watching`: also while a
// placed watch waits.
Question start_reading(bool even_watching) {
  Question out;
  {
    std::lock_guard lock(g_shared_mutex);
    out.settled = g_shared.settled;
    if (g_shared.in_flight) {
      out.out = true;
      out.asked = g_shared.asked;
      return out;
    }
    // Nobody to ask: a new owner is announced (NameOwnerChanged). Nothing
    // to ask: the placed watch tells of the next change (and is checked).
    if (g_shared.connected && !g_shared.owned) return out;
    if (!even_watching && g_shared.watching && g_shared.answering) return out;
    g_shared.in_flight = true;
    g_shared.asked = Steady::now();
    out.out = true;
    out.asked = g_shared.asked;
  }
  post(&read_idle);
  return out;
}

}  // namespace

bool request() { return start_reading(false).out; }

Question ask() { return start_reading(true); }

runtime::Notify& answered() { return answers(); }

void hold_checks(bool held) { g_checks_held.store(held); }

std::uint64_t settled() {
  std::lock_guard lock(g_shared_mutex);
  return g_shared.settled;
}

bool arm(std::uint64_t threshold_ms, std::uint64_t idle_ms) {
  {
    std::lock_guard lock(g_shared_mutex);
    if (!g_shared.answering) return false;
  }
  post([threshold_ms, idle_ms] { place_watch(threshold_ms, idle_ms); });
  return true;
}

bool take_fired() { return g_fired.exchange(false); }

void set_fired_callback(std::function<void()> on_fired) {
  std::lock_guard lock(g_callback_mutex);
  g_on_fired = on_fired ? std::make_shared<std::function<void()>>(std::move(on_fired)) : nullptr;
}

void set_settled_callback(std::function<void()> on_settled) {
  std::lock_guard lock(g_callback_mutex);
  g_on_settled = on_settled ? std::make_shared<std::function<void()>>(std::move(on_settled)) : nullptr;
}

}  // namespace vurn::platform::mutter_idle
