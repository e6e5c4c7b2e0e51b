#pragma once
// The notification collector: every 3 s (or on refresh.wake) it publishes
// the notification access status with the summary of the last collection,
// and, while collection is on and access is granted, submits each desktop
// notification captured since its cursor as an event of the notification
// source whose config.bundle_id names its application. The cursor lives in
// the meta key "notification_cursor"; a failed submission keeps it below
// that notification, so the next pass submits it again. Every pass reads
// the 2 s before the cursor again; what a pass handed on there is remembered
// and not submitted again (after a restart the job store answers a repeat
// as a duplicate), and after a pass that left nothing to retry the read is
// left out while the capture holds nothing unread. The capture keeps what it
// captured in the data directory, so that a pass after a restart reads again
// what the last one did not reach.
//
//   core->tasks->spawn(run_notification_collector(services));

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_service.h"
#include "app/core/ingest_door.h"
#include "app/core/refresh_service.h"
#include "app/core/settings_service.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/captured_notification.h"
#include "domain/model/incoming.h"
#include "domain/model/source.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::app::scheduler {

using domain::model::CapturedNotification;

inline constexpr const char* kNotificationCheckDoneText = "通知检查完成";
inline constexpr const char* kNotificationAccessUnreadableText = "无法读取通知权限";
inline constexpr const char* kNotificationSaveFailedText = "通知保存失败，将重试：";
inline constexpr const char* kNotificationCursorSaveFailedText = "通知游标保存失败，将重试：";
inline constexpr const char* kNotificationBodyCutText = "\n[通知正文超出长度上限，已截断]";
inline constexpr const char* kSyncRunningText = "Notification synchronization is already running";
inline constexpr const char* kSyncWorkerStoppedText = "Windows notification worker stopped";
inline constexpr std::size_t kMaxNotificationOrigins = 64;

// The core's services the collector uses. Each pointer shares the core's
// ownership (an aliasing pointer), so the worker keeps the core alive.
struct NotificationServices {
  storage::Database db;  // its clock is the core's
  std::shared_ptr<core::SettingsService> settings;
  std::shared_ptr<core::DeliveryService> delivery;  // the published status
  std::shared_ptr<core::RefreshService> refresh;    // its generation and wake-up
  std::shared_ptr<core::IngestDoor> ingest;
  std::shared_ptr<const std::atomic<bool>> stopping;
  std::filesystem::path data_dir;  // where the capture keeps what it captured

  const runtime::Clock& clock() const { return *db.clock(); }
};

// The eight scan counters of a synchronisation; the desktop capture has no
// notification database, so they stay false, null and 0 here.
struct NotificationScanStats {
  bool database_read = false;
  std::optional<std::string> database_error;
  std::uint64_t records_scanned = 0;
  std::uint64_t invalid_payloads = 0;
  std::uint64_t empty_payloads = 0;
  std::uint64_t unknown_sources = 0;
  std::uint64_t database_items = 0;
  std::uint64_t banner_items = 0;
};

// The JSON object of the eight counters.
domain::json::Value notification_scan_stats(const NotificationScanStats& stats);

// A meta value as a signed 64-bit decimal with an optional sign; none for
// anything else (empty, a lone sign, another character, an overflow).
std::optional<std::int64_t> parse_meta_ms(std::string_view text);

// The stored notification_enabled_at, or none (a failed read included).
boost::asio::awaitable<std::optional<std::int64_t>> read_notification_enabled_at(const storage::Database& db);

// Where collection starts: the enabled time when it is not below the
// cursor (or now, without a cursor), else that base.
std::int64_t initial_notification_since(std::optional<std::int64_t> cursor, std::optional<std::int64_t> enabled_at,
                                        std::int64_t now_ms);
// The synchronisation's lower bound: since − 2000 ms (saturating), never
// below enabled_at − 1.
std::int64_t notification_lower_bound(std::int64_t since, std::optional<std::int64_t> enabled_at);

// The distinct application identifiers of `items` in their order, an
// identifier longer than 255 bytes or holding a byte other than ASCII
// letters, digits, "-", ".", ":" and "_" as "unknown", at most 64, sorted.
std::vector<std::string> collection_origins(const std::vector<CapturedNotification>& items);

// The first source, in the given (id) order, that is an enabled
// notification source whose config.bundle_id is exactly `application`.
const domain::model::Source* matching_notification_source(const std::vector<domain::model::Source>& sources,
                                                          std::string_view application);

// The bundle_id of every source that matching_notification_source could choose.
std::set<std::string> notification_applications(const std::vector<domain::model::Source>& sources);

// The body, cut to 9850 characters plus the notice when it has more than 9900.
std::string cut_notification_body(std::string body);

// The event submitted for a notification of `source`.
domain::model::Incoming notification_incoming(const domain::model::Source& source,
                                              const CapturedNotification& item);

// One synchronisation on the process's one synchronisation thread (long
// lived, started by the first call), one at a time in the process; blocks
// the caller (run it as blocking work).
Result<std::vector<CapturedNotification>> start_notification_sync_thread(std::int64_t lower_bound);

// What the collector asks of the notification capture and of the job store;
// the service uses the process's monitor and the core's event submission,
// tests give their own.
struct NotificationCollectorHooks {
  // The access status, reusing one younger than the given whole seconds.
  std::function<domain::json::Value(std::uint32_t)> status;
  // The same when it needs no wait (a cached status young enough); null or
  // nothing: `status` runs on a blocking worker.
  std::function<std::optional<domain::json::Value>(std::uint32_t)> status_if_fresh;
  // The captured notifications at or after the lower bound, or the error text.
  std::function<Result<std::vector<CapturedNotification>>(std::int64_t)> sync;
  // True when `sync` from the lower bound would surely answer an empty list
  // and change nothing in the capture: the pass takes that answer without
  // waking the synchronisation thread. Null: always synchronise.
  std::function<bool(std::int64_t)> sync_empty;
  // True when the capture holds nothing that a synchronisation has not read
  // (no drop since either): after a pass that handed on all it read, the
  // look-back would find only what it remembers, and the pass takes an
  // empty answer. Null: never asked.
  std::function<bool()> nothing_unread;
  // Starts the capture (collection switched on) or stops it, dropping what
  // it holds (switched off).
  std::function<void()> start_capture;
  std::function<void()> stop_capture;
  // True when the capture, once started, no longer runs and may be started
  // again (its connection ended): the next pass starts it. Null: never.
  std::function<bool()> capture_lost;
  // Hands the event to the job store; null: the core's ingest door with
  // kind "event" and no receipt key.
  std::function<boost::asio::awaitable<Result<void>>(domain::model::Incoming, domain::model::Source)> submit;
  std::function<std::int64_t()> now_ms;  // null: the core's clock
  // The applications of the enabled notification sources, whose
  // notifications the capture keeps on disk; told at the start and after
  // each listing of the sources. Null: not told.
  std::function<void(std::set<std::string>)> keep_only;
  // Notifications the capture dropped before a synchronisation read them,
  // in all; shown as "dropped_items" of the last collection. Null: none.
  std::function<std::uint64_t()> dropped;

  static NotificationCollectorHooks system();
};

// A notification a pass handed on to the job store: the time it was shown,
// the source it went to and its identifier. Ordered by time, so that those
// the look-back has left behind come first.
struct HandedOnNotification {
  std::int64_t timestamp = 0;
  std::string source_id;
  std::string id;

  friend auto operator<=>(const HandedOnNotification&, const HandedOnNotification&) = default;
};

// At most this many handed-on notifications are remembered; past it the
// oldest are forgotten (and submitted again if read again, as duplicates).
inline constexpr std::size_t kMaxHandedOnNotifications = 4096;

// Kept from one pass to the next.
struct NotificationCollectorState {
  std::int64_t since = 0;
  std::optional<std::int64_t> enabled_at;  // the last notification_enabled_at seen
  domain::json::Value last_collection;     // null until the first synchronisation
  std::optional<bool> capturing;           // whether the capture was last started
  domain::json::Value announced_status;    // the published status as last announced, its check time left out
  std::optional<std::int64_t> stored_cursor;  // notification_cursor as last read or written
  // Those handed on at or after the next pass's lower bound: the look-back
  // reads them again every pass, and they are not submitted again.
  std::set<HandedOnNotification> handed_on;
  // The last pass read, handed on and stored all it found: nothing waits
  // for the look-back to retry it.
  bool clean = false;
};

// The task's start: the cursor and the enabled time read, since chosen.
boost::asio::awaitable<NotificationCollectorState> start_notification_collector(
    const NotificationServices& services, const NotificationCollectorHooks& hooks);

// How a pass ended.
enum class NotificationPassEnd {
  wait,       // answered the refresh round: wait 3 s or for refresh.wake
  at_once,    // the refresh generation moved: start the next pass now
  retry_later,  // the sources could not be listed: sleep 3 s, no answers
};

// One pass. It tells the core of a change only when the published status
// differs from the one it last told of.
boost::asio::awaitable<NotificationPassEnd> notification_collector_pass(const NotificationServices& services,
                                                                        NotificationCollectorState& state,
                                                                        const NotificationCollectorHooks& hooks);

// Before the service tells it is ready: with collection on, the capture is
// attached (told the data directory and the applications to keep), so that
// what applications show as the session starts is held for the collector's
// first pass. `data_dir` is the core's data directory.
boost::asio::awaitable<void> attach_notification_capture(std::filesystem::path data_dir,
                                                         std::shared_ptr<core::SettingsService> settings,
                                                         storage::Database db);

// The worker body; it never returns normally (shutdown cancels it).
boost::asio::awaitable<void> run_notification_collector(NotificationServices services);

}  // namespace vurn::app::scheduler
