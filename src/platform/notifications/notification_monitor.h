#pragma once
// NotificationMonitor: captures the desktop notifications shown through the
// notification service of the session bus (org.freedesktop.Notifications)
// by watching its Notify calls and their replies from a connection of its
// own, on a thread of its own with its own GLib main context. Every member
// may be called from any thread.
//
//   NotificationMonitor monitor;
//   if (monitor.start() == NotificationMonitor::State::running) ...
//   for (const auto& item : monitor.items_since(cursor_ms)) ...
//
// It never sends on the watched traffic: the bus disconnects a monitor that
// does, so every watched message is copied and dropped before GDBus can
// answer it. Notifications shown while it is stopped are not seen.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domain/error.h"
#include "platform/notifications/start_apps.h"

namespace vurn::platform {

struct NotificationItem {
  std::string id;  // "windows-" source ":" daemon id ":" timestamp
  std::string source;
  std::string title;
  std::string body;
  std::int64_t timestamp = 0;  // arrival, ms since the Unix epoch
  std::string app_name;

  friend bool operator==(const NotificationItem&, const NotificationItem&) = default;
};

// Whether a session bus is given ($DBUS_SESSION_BUS_ADDRESS, or the
// socket $XDG_RUNTIME_DIR/bus).
bool session_bus_present();

// The notification body's markup (b, i, u, a, img and the five XML
// entities) reduced to text; other text is kept as it is.
std::string reduce_notification_markup(std::string_view text);

// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cap_on_character(std::string text, std::size_t limit);

class NotificationMonitor {
 public:
  enum class Mode {
    become_monitor,  // BecomeMonitor, else eavesdropping match rules
    eavesdrop,       // eavesdropping match rules only
  };
  enum class State { stopped, running, denied, no_bus };
  using AppList = std::function<Result<std::vector<StartApp>>()>;
  using Clock = std::function<std::int64_t()>;

  static constexpr std::size_t kHeldItems = 1000;
  static constexpr std::size_t kTextLimit = 64 * 1024;
  static constexpr std::size_t kPendingCalls = 256;
  static constexpr std::int64_t kPendingMs = 25'000;
  static constexpr std::int64_t kAppListMs = 60'000;

  // `apps` lists the installed applications (read at most once a minute);
  // `clock` gives the arrival time in ms since the Unix epoch.
  explicit NotificationMonitor(Mode mode = Mode::become_monitor, AppList apps = &list_start_apps,
                               Clock clock = {});
  ~NotificationMonitor();
  NotificationMonitor(const NotificationMonitor&) = delete;
  NotificationMonitor& operator=(const NotificationMonitor&) = delete;

  // Starts watching unless it runs already; waits until the bus has taken
  // the rules or refused them, and answers the state then.
  State start();
  // Stops watching and drops what it holds.
  void stop();
  State state() const;
  // The held items at or after `since_ms`, in arrival order.
  std::vector<NotificationItem> items_since(std::int64_t since_ms) const;

  struct Watch;

 private:
  Mode mode_;
  AppList apps_;
  Clock clock_;
  mutable std::mutex mutex_;  // guards watch_ and thread_ across start/stop
  std::shared_ptr<Watch> watch_;
  std::thread thread_;
  State last_ = State::stopped;
};

}  // namespace vurn::platform
