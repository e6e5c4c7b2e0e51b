#pragma once
// The notification entries: the desktop notifications captured since a
// point in time, (re)starting the capture, and whether it can run; and the
// service's wrappers around them.
//
// Here the capture is the process's NotificationMonitor on the session
// bus; there is no package identity, so "package_identity_required" never
// occurs.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/captured_notification.h"

extern "C" {
// The held notifications at or after `since` (ms since the Unix epoch) as
// a JSON array text, or {"error": ...} (release with vurn_win_free).
char* vurn_win_notifications_sync(std::int64_t since);
// Starts the monitor unless it runs; answers 0.
std::int32_t vurn_win_notifications_request();
// The access status object as a JSON text (release with vurn_win_free).
char* vurn_win_notifications_status();
}

namespace vurn::platform {
class NotificationMonitor;
}

namespace vurn::platform::native {

// The process's monitor (running or not).
NotificationMonitor& notification_monitor();

// The folder where the process's monitor keeps what it captures, from its
// next start on (the service's data directory).
void keep_notifications_in(std::string folder);
// The applications whose notifications it keeps there (the others' stay in
// memory).
void keep_notifications_of(std::set<std::string> sources);

// Stops the process's monitor and forgets what it holds, kept ones included.
void stop_notification_monitor();

// Notifications the process's monitor dropped before they were read.
std::uint64_t dropped_notifications();

// The captured notifications at or after `since_ms`, or the error text.
Result<std::vector<domain::model::CapturedNotification>> sync_windows_notifications(std::int64_t since_ms);
// True when that synchronisation would answer an empty list and change
// nothing in the capture; it needs no thread of its own then.
bool notifications_sync_empty(std::int64_t since_ms);
// True when the capture holds nothing that a synchronisation has not read.
bool notifications_nothing_unread();
// True when the monitor no longer runs and a start may bring it back: its
// connection ended, or the session bus was missing (not when it was denied).
bool notification_capture_lost();

// The request's result when the program has no package identity.
inline constexpr std::int32_t kIdentityPackageRequired = 15700;

// Starts the capture; never fails here.
Result<void> request_notification_access();

// The access status object; never an error.
domain::json::Value windows_notification_status();

// windows_notification_status, or the process's copy of its last answer
// while fewer than `max_age_seconds` whole seconds have passed since that
// read (the collector asks with 15, the user's recheck with 2).
domain::json::Value notification_status_cached(std::uint32_t max_age_seconds);
// The cached status when it is younger than that; never reads the bus.
std::optional<domain::json::Value> notification_status_if_fresh(std::uint32_t max_age_seconds);

}  // namespace vurn::platform::native
