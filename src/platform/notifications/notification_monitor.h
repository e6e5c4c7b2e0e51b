#pragma once
// NotificationMonitor: captures the desktop notifications shown through the
// notification service of the session bus (org.freedesktop.Notifications)
// by watching its Notify calls and their replies from a connection of its
// own, on a thread of its own with its own GLib main context. Every member
// may be called from any thread.
//
//   NotificationMonitor monitor;
//   monitor.keep_in(data_dir);
//   if (monitor.start() == NotificationMonitor::State::running) ...
//   for (const auto& item : monitor.items_since(cursor_ms)) ...
//
// An item's time is when the daemon answered its call (it was shown then):
// a read hands on everything held, so nothing held later is older than
// what a read handed on, however late the answer came.
//
// It never sends on the watched traffic: the bus disconnects a monitor that
// does, so every watched message is copied and dropped before GDBus can
// answer it. Notifications shown while it is stopped are not seen.
//
// Given a folder, it writes each notification (of the applications asked
// for) to a file there as it captures it, and a later start in the same
// folder (in this process or the next) holds them again: as a desktop that keeps its notifications, a
// reader that ended before it read them finds them at its next start. The
// file also records each read, so that the ones a read handed on before the
// restart are no drops when newer ones push them out.
//
// It holds at most kHeldItems; a newer notification pushes out the oldest.
// One pushed out before any read handed it on is dropped, and so is one
// shown that it did not capture: its call unseen, or its answer lost (no
// answer within kPendingMs). A call answered with an error, the daemon's or
// the bus's (which refuses a caller's calls over its limit of calls in
// flight), was not shown: it is neither held nor dropped. dropped() counts
// the drops, and each run of drops is logged once, when it ends (no drop for
// two seconds), when a read finds that the drops have stopped, or at the
// stop, with how many and of which applications.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"
#include "platform/notifications/start_apps.h"

namespace vurn::platform {

struct NotificationItem {
  std::string id;  // "windows-" source ":" daemon id ":" timestamp
  std::string source;
  std::string title;
  std::string body;
  std::int64_t timestamp = 0;  // shown: its answer's arrival, ms since the Unix epoch
  std::string app_name;

  friend bool operator==(const NotificationItem&, const NotificationItem&) = default;
};

// The name of the file of held notifications in the folder given to keep_in.
inline constexpr std::string_view kHeldNotificationsFile = "captured-notifications.jsonl";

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
  // The file is written anew, with the held items only, once it grows past
  // this many bytes or twice kHeldItems lines; the new one holds at most half
  // of it.
  static constexpr std::size_t kFileBytes = 4u * 1024 * 1024;

  // `apps` lists the installed applications (read at most once a minute);
  // `clock` gives the time an answer arrives in ms since the Unix epoch;
  // `answer_wait_ms` is how long a call's answer is waited for.
  explicit NotificationMonitor(Mode mode = Mode::become_monitor, AppList apps = &list_start_apps,
                               Clock clock = {}, std::int64_t answer_wait_ms = kPendingMs);
  ~NotificationMonitor();
  NotificationMonitor(const NotificationMonitor&) = delete;
  NotificationMonitor& operator=(const NotificationMonitor&) = delete;

  // The folder of the file of held notifications, from the next start on;
  // empty: held in memory only.
  void keep_in(std::string folder);
  // From now on only the notifications of these applications (sources) go
  // to the file, so that others' texts stay off the disk; until the first
  // call all do.
  void keep_only(std::set<std::string> sources);
  // Starts watching unless it runs already; waits until the bus has taken
  // the rules or refused them, and answers the state then. The notifications
  // kept in the folder's file are held again.
  State start();
  // Stops watching and drops what it holds from memory; its file stays.
  void stop();
  // Stops watching and forgets what it holds, its file emptied.
  void forget();
  State state() const;
  // The held items at or after `since_ms`, in arrival order. Every held
  // item counts as read from then on.
  std::vector<NotificationItem> items_since(std::int64_t since_ms) const;
  // True when items_since(since_ms) would answer nothing and change
  // nothing: every held item read and older, no drop to log.
  bool nothing_since(std::int64_t since_ms) const;
  // True when a read would find nothing it has not answered before: every
  // held item read, no drop to log.
  bool nothing_unread() const;
  // Notifications dropped before they were read, since the monitor was made.
  std::uint64_t dropped() const;

  struct Watch;
  struct Drops;

 private:
  Mode mode_;
  std::int64_t answer_wait_ms_;
  AppList apps_;
  Clock clock_;
  std::shared_ptr<Drops> drops_;
  mutable std::mutex mutex_;  // guards watch_, thread_ and folder_ across start/stop
  std::shared_ptr<Watch> watch_;
  std::thread thread_;
  std::string folder_;
  std::optional<std::set<std::string>> kept_sources_;
  State last_ = State::stopped;
};

}  // namespace vurn::platform

template <>
struct vurn::domain::json::Record<vurn::platform::NotificationItem> : RecordDefaults {
  using T = vurn::platform::NotificationItem;
  static constexpr std::string_view name = "NotificationItem";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("source", &T::source),
      field("title", &T::title),
      field("body", &T::body),
      field("timestamp", &T::timestamp),
      field("app_name", &T::app_name),
  };
};
