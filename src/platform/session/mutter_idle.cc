#include "platform/session/mutter_idle.h"

#include "platform/session/bus_connection.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace vurn::platform::mutter_idle {
namespace {

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";
constexpr int kCallTimeoutMs = 2000;

enum class Armed { kNone, kReaching, kLeaving };

// Under g_mutex, which is held across the blocking calls. The filter runs on
// GDBus's worker thread, which delivers those calls' replies: it must never
// wait for g_mutex, and shares only atomics and the callback's own lock.
std::mutex g_mutex;
GDBusConnection* g_bus = nullptr;
guint g_filter = 0;
std::string g_address;
std::string g_owner;  // the monitor's unique name at the last answer
Armed g_armed = Armed::kNone;
std::uint64_t g_threshold_ms = 0;
std::uint32_t g_placed = 0;  // the last watch added and not removed

std::atomic<std::uint32_t> g_watch{0};       // the armed watch; 0 none
std::atomic<std::uint32_t> g_last_fired{0};  // the last id WatchFired named
std::atomic<bool> g_fired{false};

std::mutex g_callback_mutex;
std::shared_ptr<std::function<void()>> g_on_fired;

void run_fired_callback() {
  std::shared_ptr<std::function<void()>> callback;
  {
    std::lock_guard lock(g_callback_mutex);
    callback = g_on_fired;
  }
  if (callback && *callback) (*callback)();
}

GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming == FALSE || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
  const gchar* member = g_dbus_message_get_member(message);
  const gchar* interface = g_dbus_message_get_interface(message);
  const gchar* path = g_dbus_message_get_path(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (member == nullptr || interface == nullptr || path == nullptr || body == nullptr ||
      std::string_view(member) != "WatchFired" || std::string_view(interface) != kInterface ||
      std::string_view(path) != kPath || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    return message;
  }
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  g_last_fired.store(id);
  std::uint32_t waited = id;
  if (id != 0 && g_watch.compare_exchange_strong(waited, 0)) {
    g_fired.store(true);
    run_fired_callback();
  }
  return message;
}

// The armed watch is gone with its connection or its compositor.
void forget_watch() {
  g_armed = Armed::kNone;
  g_placed = 0;
  if (g_watch.exchange(0) != 0) g_fired.store(true);
}

void drop_connection() {
  if (g_bus == nullptr) return;
  g_dbus_connection_remove_filter(g_bus, g_filter);
  g_dbus_connection_close_sync(g_bus, nullptr, nullptr);
  g_object_unref(g_bus);
  g_bus = nullptr;
  g_filter = 0;
  g_owner.clear();
  forget_watch();
}

// The session bus, opened again after it broke or its address changed;
// null without one. Under g_mutex.
GDBusConnection* connection() {
  std::string address;
  if (session_bus_present()) {
    GError* error = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (found != nullptr) address = found;
    g_free(found);
  }
  if (g_bus != nullptr && (address != g_address || g_dbus_connection_is_closed(g_bus))) drop_connection();
  if (address.empty()) return nullptr;
  if (g_bus == nullptr) {
    g_bus = open_bus_connection(address.c_str());
    if (g_bus == nullptr) return nullptr;
    g_address = address;
    g_filter = g_dbus_connection_add_filter(g_bus, &on_message, nullptr, nullptr);
    // The compositor sends WatchFired to the watch's owner; the rule also
    // lets a broadcast one through.
    const std::string rule = std::string("type='signal',interface='") + kInterface + "',member='WatchFired',path='" +
                             kPath + "'";
    GVariant* reply = g_dbus_connection_call_sync(g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  return g_bus;
}

// One call on the monitor; its reply body, or null when it did not answer.
// A new owner of the name drops the watch of the old one. Under g_mutex.
GVariant* call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  GDBusMessage* message = g_dbus_message_new_method_call(kName, kPath, kInterface, method);
  if (args != nullptr) g_dbus_message_set_body(message, args);
  g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, &error);
  g_object_unref(message);
  g_clear_error(&error);
  if (reply == nullptr) return nullptr;
  GVariant* body = nullptr;
  if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    body = g_dbus_message_get_body(reply);
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE(reply_type))) {
      g_variant_ref(body);
      const gchar* sender = g_dbus_message_get_sender(reply);
      const std::string owner = sender != nullptr ? sender : "";
      if (owner != g_owner) {
        if (!g_owner.empty()) forget_watch();
        g_owner = owner;
      }
    } else {
      body = nullptr;
    }
  }
  g_object_unref(reply);
  return body;
}

std::optional<std::uint64_t> read_idle(GDBusConnection* bus) {
  GVariant* body = call(bus, "GetIdletime", nullptr, "(t)");
  if (body == nullptr) {
    // Nobody answers: a compositor that comes back holds none of our watches.
    if (!g_owner.empty()) forget_watch();
    g_owner.clear();
    return std::nullopt;
  }
  guint64 idle = 0;
  g_variant_get(body, "(t)", &idle);
  g_variant_unref(body);
  return idle;
}

}  // namespace

std::optional<std::uint64_t> idle_ms() {
  bool lost = false;
  std::optional<std::uint64_t> idle;
  {
    std::lock_guard lock(g_mutex);
    GDBusConnection* bus = connection();
    if (bus == nullptr) return std::nullopt;
    const bool had = g_watch.load() != 0;
    idle = read_idle(bus);
    lost = had && g_watch.load() == 0;
  }
  if (lost) run_fired_callback();
  return idle;
}

bool arm(std::uint64_t threshold_ms, std::uint64_t idle_ms) {
  bool fired_now = false;
  {
    std::lock_guard lock(g_mutex);
    GDBusConnection* bus = connection();
    if (bus == nullptr) return false;
    const Armed wanted = idle_ms < threshold_ms ? Armed::kReaching : Armed::kLeaving;
    if (g_armed == wanted && g_threshold_ms == threshold_ms && g_watch.load() != 0) return true;
    g_watch.store(0);
    if (g_placed != 0) {
      // An idle watch fires at every crossing until removed; a fired
      // user-active watch is gone already (the error is ignored).
      GVariant* removed = call(bus, "RemoveWatch", g_variant_new("(u)", g_placed), "()");
      if (removed != nullptr) g_variant_unref(removed);
      g_placed = 0;
    }
    g_armed = Armed::kNone;
    GVariant* body = wanted == Armed::kReaching
                         ? call(bus, "AddIdleWatch", g_variant_new("(t)", static_cast<guint64>(threshold_ms)), "(u)")
                         : call(bus, "AddUserActiveWatch", nullptr, "(u)");
    if (body == nullptr) return false;
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    g_variant_unref(body);
    if (id == 0) return false;
    g_placed = id;
    g_watch.store(id);
    g_armed = wanted;
    g_threshold_ms = threshold_ms;
    // A signal that came before the reply named the id.
    fired_now = g_last_fired.load() == id;
    if (!fired_now && wanted == Armed::kLeaving) {
      // Input between the reading and the watch would wait for the next
      // input: read again.
      const auto now = read_idle(bus);
      fired_now = now && *now < threshold_ms;
    }
    if (fired_now) {
      g_watch.store(0);
      g_armed = Armed::kNone;
      g_fired.store(true);
    }
  }
  if (fired_now) run_fired_callback();
  return true;
}

bool take_fired() { return g_fired.exchange(false); }

void set_fired_callback(std::function<void()> on_fired) {
  std::lock_guard lock(g_callback_mutex);
  g_on_fired = on_fired ? std::make_shared<std::function<void()>>(std::move(on_fired)) : nullptr;
}

}  // namespace vurn::platform::mutter_idle
