#include "platform/session/session_observer.h"

#include "platform/session/bus_connection.h"

#include "platform/process/thread_name.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace vurn::platform {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kUser = "org.freedesktop.login1.User";
constexpr int kSuspend = 0;
constexpr int kResume = 1;
constexpr int kShutdown = 2;
constexpr int kChange = 3;

// A call on the logind manager answering one object path; empty on failure.
std::string session_path(GDBusConnection* bus, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kLogind, kManagerPath, kManager, method, args,
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return {};
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path != nullptr ? path : "";
  g_variant_unref(reply);
  return out;
}

// A property of a logind object; null on failure. The caller unrefs.
GVariant* property(GDBusConnection* bus, const std::string& path, const char* interface, const char* name) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kLogind, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<bool> bool_property(GDBusConnection* bus, const std::string& path, const char* name) {
  GVariant* value = property(bus, path, kSession, name);
  if (value == nullptr) return std::nullopt;
  std::optional<bool> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  return out;
}

// The session's object path of a User.Display value (so); empty for none.
std::string display_path(GVariant* display) {
  if (display == nullptr || !g_variant_is_of_type(display, G_VARIANT_TYPE("(so)"))) return {};
  const gchar* path = nullptr;
  g_variant_get(display, "(&s&o)", nullptr, &path);
  const std::string_view out = path != nullptr ? path : "";
  return out == "/" ? std::string() : std::string(out);
}

// Whether the session is this user's (its User property, (uo)).
bool own_session(GDBusConnection* bus, const std::string& path) {
  GVariant* user = property(bus, path, kSession, "User");
  if (user == nullptr) return false;
  bool own = false;
  if (g_variant_is_of_type(user, G_VARIANT_TYPE("(uo)"))) {
    guint32 uid = 0;
    g_variant_get(user, "(u&o)", &uid, nullptr);
    own = uid == static_cast<guint32>(::getuid());
  }
  g_variant_unref(user);
  return own;
}

}  // namespace

struct SessionObserver::Loop {
  GMainContext* context = nullptr;
  GMainLoop* main = nullptr;
  GDBusConnection* bus = nullptr;
  std::string path;
  // The user's object, when the session is the user's display session.
  std::string user_path;
  SessionObserver* owner = nullptr;
  std::vector<guint> subscriptions;
  std::vector<guint> session_subscriptions;

  void set_locked(bool locked) {
    const bool was = owner->locked_.exchange(locked);
    if (locked && !was) owner->call(owner->load(kSuspend));
    if (!locked && was) owner->call(owner->load(kResume));
    if (locked != was) changed();
  }

  void set_session_active(bool active) {
    const bool was = owner->session_active_.exchange(active);
    if (!active && was) owner->call(owner->load(kSuspend));
    if (active != was) changed();
  }

  void changed() { owner->call(owner->load(kChange)); }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* signal,
                        GVariant* parameters, gpointer user) {
    auto* loop = static_cast<Loop*>(user);
    const std::string_view name(signal);
    if (std::string_view(interface) == "org.freedesktop.DBus.Properties" && name == "PropertiesChanged") {
      const gchar* changed_interface = nullptr;
      GVariant* changed = nullptr;
      g_variant_get(parameters, "(&s@a{sv}@as)", &changed_interface, &changed, nullptr);
      if (std::string_view(changed_interface) == kUser) {
        // Sent with the value or only as invalidated: read it.
        loop->read_display();
      } else if (std::string_view(changed_interface) == kSession) {
        gboolean value = FALSE;
        if (g_variant_lookup(changed, "LockedHint", "b", &value)) loop->set_locked(value != FALSE);
        if (g_variant_lookup(changed, "Active", "b", &value)) loop->set_session_active(value != FALSE);
      }
      g_variant_unref(changed);
    } else if (name == "SessionNew" || name == "SessionRemoved") {
      // logind elects the user's display session again as sessions come and go.
      if (!loop->user_path.empty()) loop->read_display();
    } else if (name == "Lock") {
      loop->set_locked(true);
    } else if (name == "Unlock") {
      loop->set_locked(false);
    } else if (name == "PrepareForSleep" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      gboolean sleeping = FALSE;
      g_variant_get(parameters, "(b)", &sleeping);
      loop->owner->suspending_.store(sleeping != FALSE);
      loop->owner->call(loop->owner->load(sleeping != FALSE ? kSuspend : kResume));
      loop->changed();
    } else if (name == "PrepareForShutdown" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      gboolean stopping = FALSE;
      g_variant_get(parameters, "(b)", &stopping);
      if (stopping != FALSE) loop->owner->call(loop->owner->load(kShutdown));
    }
  }

  // The bus went away: nothing more can be learnt about the session.
  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer user) {
    auto* loop = static_cast<Loop*>(user);
    loop->owner->active_.store(false);
    loop->changed();
    g_main_loop_quit(loop->main);
  }

  guint subscription(const char* interface, const char* member, const char* object) {
    return g_dbus_connection_signal_subscribe(bus, kLogind, interface, member, object, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &Loop::on_signal, this, nullptr);
  }
  void subscribe(const char* interface, const char* member, const char* object) {
    subscriptions.push_back(subscription(interface, member, object));
  }

  // Follows the session at `session`: its signals first, so that no change
  // between the reads and the subscription is lost. False when it cannot be
  // read. `changed`: a change of session, which runs the callbacks as a lock
  // or an unlock would.
  bool watch_session(const std::string& session, bool changed) {
    for (guint id : session_subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    session_subscriptions.clear();
    path = session;
    owner->followed_.store(false);
    if (path.empty()) return false;
    session_subscriptions.push_back(subscription("org.freedesktop.DBus.Properties", "PropertiesChanged", path.c_str()));
    session_subscriptions.push_back(subscription(kSession, "Lock", path.c_str()));
    session_subscriptions.push_back(subscription(kSession, "Unlock", path.c_str()));
    const auto locked = bool_property(bus, path, "LockedHint");
    const auto active = bool_property(bus, path, "Active");
    if (!locked || !active) return false;
    owner->followed_.store(true);
    if (changed) {
      set_locked(*locked);
      set_session_active(*active);
    } else {
      owner->locked_.store(*locked);
      owner->session_active_.store(*active);
    }
    return true;
  }

  // The user's display session (User's Display) now; empty for none.
  std::string display_session() {
    GVariant* display = property(bus, user_path, kUser, "Display");
    std::string out = display_path(display);
    if (display != nullptr) g_variant_unref(display);
    return out;
  }

  // Follows the user's display session, if it is this user's; without one
  // the session is not active. `changed`: as in watch_session.
  void follow(const std::string& session, bool changed) {
    if (!session.empty() && session == path) return;
    if (session.empty() || !own_session(bus, session) || !watch_session(session, changed)) {
      watch_session({}, changed);
      if (changed) {
        set_session_active(false);
      } else {
        owner->session_active_.store(false);
      }
    }
    if (changed) this->changed();
  }
  void read_display() { follow(display_session(), true); }

  // Finds the session and subscribes; false (no bus, or a session that
  // cannot be read) leaves the observer inactive.
  // The session is the caller's, else $XDG_SESSION_ID's, else (no such
  // variable: started outside the session, as by the user's service
  // manager) the user's display session, followed as it changes.
  bool connect() {
    bus = open_bus_connection(G_BUS_TYPE_SYSTEM);
    if (bus == nullptr) return false;
    g_signal_connect(bus, "closed", G_CALLBACK(&Loop::on_closed), this);
    subscribe(kManager, "PrepareForSleep", kManagerPath);
    subscribe(kManager, "PrepareForShutdown", kManagerPath);
    std::string found = session_path(bus, "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(::getpid())));
    const char* id = std::getenv("XDG_SESSION_ID");
    if (found.empty() && id != nullptr && *id != '\0') found = session_path(bus, "GetSession", g_variant_new("(s)", id));
    if (found.empty() && (id == nullptr || *id == '\0')) {
      user_path = session_path(bus, "GetUser", g_variant_new("(u)", static_cast<guint32>(::getuid())));
      if (user_path.empty()) return false;
      subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged", user_path.c_str());
      subscribe(kManager, "SessionNew", kManagerPath);
      subscribe(kManager, "SessionRemoved", kManagerPath);
      // Without one (yet) the observer stays active, the session inactive.
      follow(display_session(), false);
      return true;
    }
    if (found.empty() || !own_session(bus, found)) {
      // None, or another user's: followed as no session, which is no lock.
      owner->session_active_.store(false);
      return true;
    }
    return watch_session(found, false);
  }

  ~Loop() {
    if (bus != nullptr) {
      for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
      for (guint id : session_subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
      g_object_unref(bus);
    }
    if (main != nullptr) g_main_loop_unref(main);
    if (context != nullptr) g_main_context_unref(context);
  }
};

SessionObserver::SessionObserver() = default;

SessionObserver::~SessionObserver() {
  if (loop_ && loop_->main != nullptr) {
    g_main_loop_quit(loop_->main);
    g_main_context_wakeup(loop_->context);
  }
  if (thread_.joinable()) thread_.join();
}

void SessionObserver::start() {
  if (started_.exchange(true)) return;
  loop_ = std::make_unique<Loop>();
  loop_->owner = this;
  loop_->context = g_main_context_new();
  loop_->main = g_main_loop_new(loop_->context, FALSE);
  thread_ = std::thread([this] { run(); });
}

void SessionObserver::run() {
  set_current_thread_name("vurn-session");
  g_main_context_push_thread_default(loop_->context);
  const bool found = loop_->connect();
  active_.store(found);
  ready_.store(true);
  if (found) g_main_loop_run(loop_->main);
  active_.store(false);
  g_main_context_pop_thread_default(loop_->context);
}

bool SessionObserver::wait_started(int timeout_ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!ready_.load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool SessionObserver::session_unavailable() const {
  return !active_.load() || suspending_.load() || !session_active_.load() || locked_.load();
}

void SessionObserver::set_suspend_callback(Callback callback) {
  std::lock_guard lock(callbacks_mutex_);
  callbacks_[kSuspend] = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
}

void SessionObserver::set_resume_callback(Callback callback) {
  std::lock_guard lock(callbacks_mutex_);
  callbacks_[kResume] = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
}

void SessionObserver::set_shutdown_callback(Callback callback) {
  std::lock_guard lock(callbacks_mutex_);
  callbacks_[kShutdown] = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
}

void SessionObserver::set_change_callback(Callback callback) {
  std::lock_guard lock(callbacks_mutex_);
  callbacks_[kChange] = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
}

std::shared_ptr<SessionObserver::Callback> SessionObserver::load(int which) const {
  std::lock_guard lock(callbacks_mutex_);
  return callbacks_[which];
}

void SessionObserver::call(const std::shared_ptr<Callback>& callback) const {
  if (callback && *callback) (*callback)();
}

}  // namespace vurn::platform
