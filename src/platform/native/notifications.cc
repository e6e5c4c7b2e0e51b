#include "platform/native/notifications.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/native/native_json.h"
#include "platform/notifications/notification_monitor.h"
#include "platform/session/bus_connection.h"

namespace vurn::platform::native {
namespace {

constexpr std::string_view kUncheckable = "Windows notification access could not be checked.";
constexpr std::string_view kNotRequested = "Enable notification access to collect notifications.";

std::string status_json(std::string_view state, std::string_view message, bool available) {
  const std::string flag = available ? "true" : "false";
  std::string out = "{\"available\":" + flag;
  out += ",\"status\":" + json_escape(state);
  out += ",\"state\":" + json_escape(state);
  out += ",\"detail\":" + json_escape(message);
  out += ",\"message\":" + json_escape(message);
  out += ",\"database\":false,\"accessibility\":false,\"full_disk_access\":false,\"apps\":[]}";
  return out;
}

}  // namespace

NotificationMonitor& notification_monitor() {
  static NotificationMonitor monitor;
  return monitor;
}

void keep_notifications_in(std::string folder) { notification_monitor().keep_in(std::move(folder)); }

void keep_notifications_of(std::set<std::string> sources) { notification_monitor().keep_only(std::move(sources)); }

void stop_notification_monitor() { notification_monitor().forget(); }

std::uint64_t dropped_notifications() { return notification_monitor().dropped(); }

Result<std::vector<domain::model::CapturedNotification>> sync_windows_notifications(std::int64_t since_ms) {
  char* answer = vurn_win_notifications_sync(since_ms);
  if (answer == nullptr) return fail("Windows adapter returned no data");
  std::string text(answer);
  vurn_win_free(answer);
  return domain::model::read_captured_notifications(text);
}

bool notifications_sync_empty(std::int64_t since_ms) {
  auto& monitor = notification_monitor();
  return monitor.state() != NotificationMonitor::State::denied && monitor.nothing_since(since_ms);
}

bool notifications_nothing_unread() {
  auto& monitor = notification_monitor();
  return monitor.state() != NotificationMonitor::State::denied && monitor.nothing_unread();
}

bool notification_capture_lost() {
  const NotificationMonitor::State state = notification_monitor().state();
  return state == NotificationMonitor::State::stopped || state == NotificationMonitor::State::no_bus;
}

Result<void> request_notification_access() {
  const std::int32_t code = vurn_win_notifications_request();
  if (code == kIdentityPackageRequired) return fail("Notification listening requires the signed Windows identity package");
  if (code != 0) {
    return fail("Could not request notification access (code " + std::to_string(code) + ")");
  }
  return {};
}

domain::json::Value windows_notification_status() {
  auto parsed = parse_native_json(vurn_win_notifications_status());
  if (parsed) return std::move(*parsed);
  domain::json::Object fallback;
  fallback.emplace("available", false);
  fallback.emplace("status", std::string("unknown"));
  fallback.emplace("state", std::string("unknown"));
  fallback.emplace("detail", parsed.error().message());
  fallback.emplace("apps", domain::json::Array{});
  return fallback;
}

namespace {

using StatusClock = std::chrono::steady_clock;
// The status follows the monitor: a reading is kept only while the monitor
// is in the state it was read in.
struct CachedStatus {
  StatusClock::time_point read_at;
  NotificationMonitor::State monitor;
  domain::json::Value status;
};
std::mutex g_status_mutex;
std::optional<CachedStatus> g_status;

}  // namespace

std::optional<domain::json::Value> notification_status_if_fresh(std::uint32_t max_age_seconds) {
  const NotificationMonitor::State monitor = notification_monitor().state();
  std::lock_guard lock(g_status_mutex);
  if (g_status && g_status->monitor == monitor &&
      std::chrono::duration_cast<std::chrono::seconds>(StatusClock::now() - g_status->read_at).count() <
          static_cast<std::int64_t>(max_age_seconds)) {
    return g_status->status;
  }
  return std::nullopt;
}

domain::json::Value notification_status_cached(std::uint32_t max_age_seconds) {
  if (auto fresh = notification_status_if_fresh(max_age_seconds)) return std::move(*fresh);
  const NotificationMonitor::State monitor = notification_monitor().state();
  // Read outside the lock: the status read may wait for the bus.
  domain::json::Value status = windows_notification_status();
  std::lock_guard lock(g_status_mutex);
  g_status = CachedStatus{StatusClock::now(), monitor, status};
  return status;
}

}  // namespace vurn::platform::native

extern "C" {

char* vurn_win_notifications_sync(std::int64_t since) {
  using vurn::platform::NotificationMonitor;
  using vurn::platform::native::json_escape;
  auto& monitor = vurn::platform::native::notification_monitor();
  if (monitor.state() == NotificationMonitor::State::denied) {
    return vurn::platform::native::native_text("{\"error\":\"notification_permission_required\"}");
  }
  std::string out = "[";
  for (const vurn::platform::NotificationItem& item : monitor.items_since(since)) {
    if (out.size() > 1) out += ",";
    out += "{\"id\":" + json_escape(item.id);
    out += ",\"source\":" + json_escape(item.source);
    out += ",\"title\":" + json_escape(item.title);
    out += ",\"body\":" + json_escape(item.body);
    out += ",\"timestamp\":" + std::to_string(item.timestamp);
    out += ",\"app_name\":" + json_escape(item.app_name) + "}";
  }
  out += "]";
  return vurn::platform::native::native_text(out);
}

std::int32_t vurn_win_notifications_request() {
  (void)vurn::platform::native::notification_monitor().start();
  return 0;
}

char* vurn_win_notifications_status() {
  using State = vurn::platform::NotificationMonitor::State;
  using vurn::platform::native::kNotRequested;
  using vurn::platform::native::kUncheckable;
  using vurn::platform::native::status_json;
  const State state = vurn::platform::native::notification_monitor().state();
  std::string out;
  // Available only while the monitor runs: what is shown before it does,
  // or after its connection ended, is never seen.
  if (state == State::denied) {
    out = status_json("denied", "Notification access is denied. Enable VURN in Windows notification privacy settings.",
                      false);
  } else if (state == State::running) {
    out = status_json("available", "Notification listening is authorized; collection only runs while enabled.", true);
  } else if (vurn::platform::session_bus_present()) {
    out = status_json("unknown", kNotRequested, false);
  } else {
    out = status_json("unknown", kUncheckable, false);
  }
  return vurn::platform::native::native_text(out);
}

}  // extern "C"
