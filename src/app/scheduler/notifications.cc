#include "app/scheduler/notifications.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "app/actions/history_actions.h"
#include "app/core/refresh_activity.h"
#include "domain/notification_policy/notification_sender.h"
#include "domain/text/utf8.h"
#include "platform/log/discarded_result.h"
#include "platform/native/notifications.h"
#include "runtime/blocking.h"
#include "runtime/dedicated_thread.h"
#include "runtime/timer.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::scheduler {
namespace {

using domain::model::SourceKind;

namespace json = domain::json;
using domain::model::Source;

constexpr auto kPassPeriod = std::chrono::seconds(3);
constexpr std::uint32_t kStatusMaxAgeSeconds = 15;
constexpr std::int64_t kOverlapMs = 2000;
constexpr std::size_t kMaxBodyChars = 9900;
constexpr std::size_t kCutBodyChars = 9850;
constexpr std::size_t kMaxOriginBytes = 255;
constexpr const char* kCursorKey = "notification_cursor";
constexpr const char* kEnabledAtKey = "notification_enabled_at";
constexpr const char* kConnectedText = "已连接";

bool origin_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

json::Value fallback_status() {
  json::Object status;
  status.emplace("available", json::Value(false));
  status.emplace("status", json::Value("error"));
  status.emplace("message", json::Value(kNotificationAccessUnreadableText));
  status.emplace("apps", json::Value(json::Array{}));
  return json::Value(std::move(status));
}

// Sets `message` of the published status, under the delivery mutex.
boost::asio::awaitable<void> publish_message(const NotificationServices& services, std::string message) {
  auto state = co_await services.delivery->lock();
  if (!state) co_return;
  json::Value& status = (*state)->notification_status;
  if (status.is_object()) status.set("message", json::Value(std::move(message)));
}

boost::asio::awaitable<void> publish_last_collection(const NotificationServices& services,
                                                     const json::Value& collection) {
  auto state = co_await services.delivery->lock();
  if (!state) co_return;
  json::Value& status = (*state)->notification_status;
  if (status.is_object()) status.set("last_collection", collection);
}

// Kept in memory while no row changes: switching collection on writes it.
boost::asio::awaitable<std::optional<std::int64_t>> read_meta_ms(const storage::Database& db, std::string key) {
  auto value = co_await storage::db::kept_meta_value(db, std::move(key));
  if (!value || !*value) co_return std::nullopt;
  co_return parse_meta_ms(**value);
}

// The published status as announced: every pass moves the time of the last
// collection, which alone is no change worth waking anyone for.
json::Value announced_form(const json::Value& status) {
  json::Value out = status;
  const json::Value* last = status.find("last_collection");
  if (last != nullptr && last->is_object()) {
    json::Value collection = *last;
    collection.set("checked_at", json::Value());
    out.set("last_collection", std::move(collection));
  }
  return out;
}

boost::asio::awaitable<Result<void>> submit_through_core(const NotificationServices& services,
                                                         domain::model::Incoming incoming, Source source) {
  auto outcome =
      co_await services.ingest->ensure_running(std::move(incoming), std::move(source), std::nullopt, "event");
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return Result<void>{};
}

// Answers the running refresh round for every notification source.
boost::asio::awaitable<void> answer_refresh(const NotificationServices& services, std::uint64_t generation) {
  std::string message = kNotificationCheckDoneText;
  {
    auto state = co_await services.delivery->lock();
    if (state) {
      // No round waits for an answer: nothing to record.
      if ((*state)->refresh.pending.empty()) co_return;
      const json::Value* text = (*state)->notification_status.find("message");
      if (text && text->is_string()) message = text->as_string();
    }
  }
  const bool attention = message != kConnectedText && message != kNotificationCheckDoneText;
  auto sources = co_await storage::db_sources::list_sources(services.db);
  if (!sources) co_return;
  for (const Source& source : *sources) {
    if (source.kind != SourceKind::notification) continue;
    co_await core::record_activity(*services.delivery, *services.refresh, services.clock(), source.id, generation,
                                   message, attention);
  }
}

}  // namespace

json::Value notification_scan_stats(const NotificationScanStats& stats) {
  json::Object out;
  out.emplace("database_read", json::Value(stats.database_read));
  out.emplace("database_error", stats.database_error ? json::Value(*stats.database_error) : json::Value());
  out.emplace("records_scanned", json::Value(stats.records_scanned));
  out.emplace("invalid_payloads", json::Value(stats.invalid_payloads));
  out.emplace("empty_payloads", json::Value(stats.empty_payloads));
  out.emplace("unknown_sources", json::Value(stats.unknown_sources));
  out.emplace("database_items", json::Value(stats.database_items));
  out.emplace("banner_items", json::Value(stats.banner_items));
  return json::Value(std::move(out));
}

std::optional<std::int64_t> parse_meta_ms(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

boost::asio::awaitable<std::optional<std::int64_t>> read_notification_enabled_at(const storage::Database& db) {
  co_return co_await read_meta_ms(db, kEnabledAtKey);
}

std::int64_t initial_notification_since(std::optional<std::int64_t> cursor, std::optional<std::int64_t> enabled_at,
                                        std::int64_t now_ms) {
  const std::int64_t base = cursor.value_or(now_ms);
  return enabled_at && *enabled_at >= base ? *enabled_at : base;
}

std::int64_t notification_lower_bound(std::int64_t since, std::optional<std::int64_t> enabled_at) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t lower = since < kMin + kOverlapMs ? kMin : since - kOverlapMs;
  if (enabled_at) lower = std::max(lower, *enabled_at == kMin ? kMin : *enabled_at - 1);
  return lower;
}

std::vector<std::string> collection_origins(const std::vector<CapturedNotification>& items) {
  std::vector<std::string> origins;
  for (const CapturedNotification& item : items) {
    if (origins.size() == kMaxNotificationOrigins) break;
    const bool plain = item.source.size() <= kMaxOriginBytes && std::ranges::all_of(item.source, origin_byte);
    std::string origin = plain ? item.source : std::string("unknown");
    if (std::ranges::find(origins, origin) == origins.end()) origins.push_back(std::move(origin));
  }
  std::ranges::sort(origins);
  return origins;
}

const Source* matching_notification_source(const std::vector<Source>& sources, std::string_view application) {
  for (const Source& source : sources) {
    if (!source.enabled || source.kind != SourceKind::notification || !source.config.is_object()) continue;
    const json::Value* bundle = source.config.find("bundle_id");
    if (bundle && bundle->is_string() && bundle->as_string() == application) return &source;
  }
  return nullptr;
}

std::set<std::string> notification_applications(const std::vector<Source>& sources) {
  std::set<std::string> out;
  for (const Source& source : sources) {
    if (!source.enabled || source.kind != SourceKind::notification || !source.config.is_object()) continue;
    const json::Value* bundle = source.config.find("bundle_id");
    if (bundle && bundle->is_string()) out.insert(bundle->as_string());
  }
  return out;
}

std::string cut_notification_body(std::string body) {
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t pos = 0; pos < body.size();) {
    if (chars == kCutBodyChars) cut = pos;
    if (++chars > kMaxBodyChars) {
      body.resize(cut);
      body += kNotificationBodyCutText;
      return body;
    }
    pos += domain::text::decode_at(body, pos).length;
  }
  return body;
}

domain::model::Incoming notification_incoming(const Source& source, const CapturedNotification& item) {
  domain::model::Incoming incoming;
  incoming.title = item.title;
  incoming.body = cut_notification_body(item.body);
  incoming.conversation_id = domain::notification_policy::notification_sender_metadata(source, item.title, item.sender);
  incoming.event_id = item.id;
  incoming.occurred_at = item.timestamp;
  return incoming;
}

Result<std::vector<CapturedNotification>> start_notification_sync_thread(std::int64_t lower_bound) {
  static std::mutex running;
  // One thread for every synchronisation of the process's life: an idle
  // collector starts no thread a pass. Never destroyed, so that a pass still
  // running at exit is not joined.
  static auto* worker = new runtime::DedicatedThread();
  std::unique_lock held(running, std::try_to_lock);
  if (!held.owns_lock()) return fail(kSyncRunningText);
  std::optional<Result<std::vector<CapturedNotification>>> out;
  if (!worker->run([&out, lower_bound] { out.emplace(platform::native::sync_windows_notifications(lower_bound)); })) {
    out.reset();
  }
  if (!out) return fail(kSyncWorkerStoppedText);
  return std::move(*out);
}

NotificationCollectorHooks NotificationCollectorHooks::system() {
  NotificationCollectorHooks hooks;
  hooks.status = &platform::native::notification_status_cached;
  hooks.status_if_fresh = &platform::native::notification_status_if_fresh;
  hooks.sync = &start_notification_sync_thread;
  hooks.sync_empty = &platform::native::notifications_sync_empty;
  hooks.nothing_unread = &platform::native::notifications_nothing_unread;
  hooks.start_capture = [] {
    platform::discard_result("request_notification_access", platform::native::request_notification_access());
  };
  hooks.stop_capture = &platform::native::stop_notification_monitor;
  hooks.capture_lost = &platform::native::notification_capture_lost;
  hooks.dropped = &platform::native::dropped_notifications;
  hooks.keep_only = &platform::native::keep_notifications_of;
  return hooks;
}

boost::asio::awaitable<NotificationCollectorState> start_notification_collector(
    const NotificationServices& services, const NotificationCollectorHooks& hooks) {
  const std::int64_t now = hooks.now_ms ? hooks.now_ms() : services.clock().now_ms();
  const std::optional<std::int64_t> cursor = co_await read_meta_ms(services.db, kCursorKey);
  NotificationCollectorState state;
  state.stored_cursor = cursor;
  state.enabled_at = co_await read_notification_enabled_at(services.db);
  state.since = initial_notification_since(cursor, state.enabled_at, now);
  if (hooks.keep_only) {
    auto sources = co_await storage::db_sources::list_sources(services.db);
    hooks.keep_only(sources ? notification_applications(*sources) : std::set<std::string>{});
  }
  co_return state;
}

namespace {

// The captured notifications since `lower`; absent when the blocking task
// itself failed. A capture with nothing new answers without the sync thread,
// and so does one with nothing unread after a clean pass (`clean`).
boost::asio::awaitable<std::optional<Result<std::vector<CapturedNotification>>>> synchronise(
    const NotificationCollectorHooks& hooks, std::int64_t lower, bool clean) {
  if ((hooks.sync_empty && hooks.sync_empty(lower)) || (clean && hooks.nothing_unread && hooks.nothing_unread())) {
    co_return std::optional<Result<std::vector<CapturedNotification>>>(std::vector<CapturedNotification>{});
  }
  co_return co_await runtime::run_blocking([sync = hooks.sync, lower] { return sync(lower); });
}

// Announced only when the published status (the last collection's cursor
// and counts included, its time not) differs from the one last announced;
// a stored notification and a refresh answer announce themselves.
boost::asio::awaitable<void> announce_if_changed(const NotificationServices& services,
                                                 NotificationCollectorState& state) {
  bool changed = false;
  {
    auto delivery = co_await services.delivery->lock();
    if (delivery) {
      json::Value announced = announced_form((*delivery)->notification_status);
      if (announced != state.announced_status) {
        state.announced_status = std::move(announced);
        changed = true;
      }
    }
  }
  if (changed) services.delivery->notify_changed();
}

// Forgets what the next pass's look-back no longer reaches, and the oldest
// past the bound.
void forget_behind(std::set<HandedOnNotification>& handed_on, std::int64_t lower_bound) {
  handed_on.erase(handed_on.begin(), handed_on.lower_bound(HandedOnNotification{lower_bound, {}, {}}));
  while (handed_on.size() > kMaxHandedOnNotifications) handed_on.erase(handed_on.begin());
}

// The capture runs only while collection is on, and is started again when
// it ended by itself.
boost::asio::awaitable<void> follow_capture(NotificationCollectorState& state, const NotificationCollectorHooks& hooks,
                                            bool enabled) {
  if (state.capturing != enabled) {
    // Copies: blocking work may outlive a pass cancelled at shutdown.
    std::function<void()> change = enabled ? hooks.start_capture : hooks.stop_capture;
    if (change) (void)co_await runtime::run_blocking_void(std::move(change));
    state.capturing = enabled;
    state.handed_on.clear();
  } else if (enabled && hooks.capture_lost && hooks.capture_lost() && hooks.start_capture) {
    (void)co_await runtime::run_blocking_void(std::function<void()>(hooks.start_capture));
  }
}

// Publishes the access status with the last collection; whether access is
// available.
boost::asio::awaitable<bool> publish_status(const NotificationServices& services,
                                            const NotificationCollectorState& state,
                                            const NotificationCollectorHooks& hooks) {
  std::optional<json::Value> read = hooks.status_if_fresh ? hooks.status_if_fresh(kStatusMaxAgeSeconds) : std::nullopt;
  if (!read) read = co_await runtime::run_blocking([status = hooks.status] { return status(kStatusMaxAgeSeconds); });
  json::Value status = read && read->is_object() ? std::move(*read) : fallback_status();
  status.set("last_collection", state.last_collection);
  bool available = false;
  if (const json::Value* flag = status.find("available")) available = flag->is_bool() && flag->as_bool();
  auto delivery = co_await services.delivery->lock();
  if (delivery) (*delivery)->notification_status = std::move(status);
  co_return available;
}

// Follows a new enabled time: since moves to it and what was handed on is
// forgotten. True when it moved.
bool follow_enabled_time(NotificationCollectorState& state, std::optional<std::int64_t> enabled_at) {
  const bool moved = enabled_at && enabled_at != state.enabled_at;
  if (moved) {
    state.since = *enabled_at;
    state.stored_cursor.reset();  // switching collection on stamps the cursor too
    state.handed_on.clear();
  }
  state.enabled_at = enabled_at;
  return moved;
}

// The last collection object before the notifications are handed on.
json::Value new_collection(const NotificationServices& services, const NotificationCollectorHooks& hooks,
                           std::int64_t lower, const std::vector<CapturedNotification>& items) {
  json::Value collection = notification_scan_stats({});
  collection.set("checked_at", json::Value(hooks.now_ms ? hooks.now_ms() : services.clock().now_ms()));
  collection.set("since", json::Value(lower));
  json::Array origins;
  for (std::string& origin : collection_origins(items)) origins.emplace_back(std::move(origin));
  collection.set("origins", json::Value(std::move(origins)));
  collection.set("dropped_items", json::Value(hooks.dropped ? hooks.dropped() : std::uint64_t{0}));
  return collection;
}

boost::asio::awaitable<Result<void>> submit(const NotificationServices& services,
                                            const NotificationCollectorHooks& hooks, const Source& source,
                                            const CapturedNotification& item) {
  domain::model::Incoming incoming = notification_incoming(source, item);
  if (hooks.submit) co_return co_await hooks.submit(std::move(incoming), source);
  co_return co_await submit_through_core(services, std::move(incoming), source);
}

// What handing on a pass's notifications came to.
struct HandOn {
  std::uint64_t matched = 0;
  std::int64_t cursor = 0;
  bool all = true;  // none failed
};

// Submits the notifications of the sources, in time order, that were not
// handed on before; the first failure keeps the cursor below it and leaves
// the rest for the next pass.
boost::asio::awaitable<HandOn> hand_on(const NotificationServices& services, NotificationCollectorState& state,
                                       const NotificationCollectorHooks& hooks, const std::vector<Source>& sources,
                                       const std::vector<CapturedNotification>& items) {
  HandOn out{0, state.since, true};
  for (const CapturedNotification& item : items) {
    const Source* source = matching_notification_source(sources, item.source);
    if (source != nullptr) {
      ++out.matched;
      HandedOnNotification key{item.timestamp, source->id, item.id};
      if (!state.handed_on.contains(key)) {
        Result<void> submitted = co_await submit(services, hooks, *source, item);
        if (!submitted) {
          co_await publish_message(services, kNotificationSaveFailedText + submitted.error().message());
          const std::int64_t before =
              item.timestamp == std::numeric_limits<std::int64_t>::min() ? item.timestamp : item.timestamp - 1;
          out.cursor = std::min(out.cursor, before);
          out.all = false;
          break;
        }
        state.handed_on.insert(std::move(key));
      }
    }
    out.cursor = std::max(out.cursor, item.timestamp);
  }
  co_return out;
}

// Stores the cursor; since follows it once stored. A cursor already stored
// is not written again: an idle pass commits nothing.
boost::asio::awaitable<void> store_cursor(const NotificationServices& services, NotificationCollectorState& state,
                                          const HandOn& handed) {
  if (state.stored_cursor != handed.cursor) {
    auto stored = co_await storage::db::set_meta_value(services.db, kCursorKey, std::to_string(handed.cursor));
    if (!stored) {
      co_await publish_message(services, kNotificationCursorSaveFailedText + stored.error().message());
      co_return;
    }
    state.stored_cursor = handed.cursor;
  }
  state.since = handed.cursor;
  state.clean = handed.all;
}

// Reads what the capture holds since the cursor and hands on what matches a
// source; false when the sources could not be listed.
boost::asio::awaitable<bool> collect(const NotificationServices& services, NotificationCollectorState& state,
                                     const NotificationCollectorHooks& hooks, bool was_clean) {
  const std::optional<std::int64_t> enabled_at = co_await read_notification_enabled_at(services.db);
  const bool moved = follow_enabled_time(state, enabled_at);
  const std::int64_t lower = notification_lower_bound(state.since, enabled_at);
  auto synced = co_await synchronise(hooks, lower, was_clean && !moved);
  if (!synced || !*synced) {
    std::string failure = synced ? synced->error().message() : std::string(actions::kBackgroundTaskFailedText);
    co_await publish_message(services, std::move(failure));
    co_return true;
  }
  std::vector<CapturedNotification> items = std::move(**synced);
  json::Value collection = new_collection(services, hooks, lower, items);
  co_await publish_message(services, kNotificationCheckDoneText);
  std::ranges::stable_sort(items, {}, &CapturedNotification::timestamp);

  auto sources = co_await storage::db_sources::list_sources(services.db);
  if (!sources) {
    co_await publish_message(services, sources.error().message());
    co_return false;
  }
  if (hooks.keep_only) hooks.keep_only(notification_applications(*sources));
  const HandOn handed = co_await hand_on(services, state, hooks, *sources, items);
  collection.set("matched_items", json::Value(handed.matched));
  collection.set("cursor", json::Value(handed.cursor));
  state.last_collection = collection;
  co_await publish_last_collection(services, collection);
  co_await store_cursor(services, state, handed);
  forget_behind(state.handed_on, notification_lower_bound(state.since, enabled_at));
  co_return true;
}

}  // namespace

boost::asio::awaitable<NotificationPassEnd> notification_collector_pass(const NotificationServices& services,
                                                                        NotificationCollectorState& state,
                                                                        const NotificationCollectorHooks& hooks) {
  const std::uint64_t generation = services.refresh->generation.load();
  const bool was_clean = std::exchange(state.clean, false);
  auto settings = co_await services.settings->copy();
  const bool enabled = settings && settings->notifications_enabled;
  co_await follow_capture(state, hooks, enabled);
  const bool available = co_await publish_status(services, state, hooks);
  if (enabled && available) {
    if (!co_await collect(services, state, hooks, was_clean)) co_return NotificationPassEnd::retry_later;
  }
  if (services.refresh->generation.load() != generation) co_return NotificationPassEnd::at_once;
  co_await answer_refresh(services, generation);
  co_await announce_if_changed(services, state);
  co_return NotificationPassEnd::wait;
}

boost::asio::awaitable<void> attach_notification_capture(std::filesystem::path data_dir,
                                                         std::shared_ptr<core::SettingsService> settings,
                                                         storage::Database db) {
  platform::native::keep_notifications_in(data_dir.string());
  auto copy = co_await settings->copy();
  if (!copy || !copy->notifications_enabled) co_return;
  const NotificationCollectorHooks hooks = NotificationCollectorHooks::system();
  auto sources = co_await storage::db_sources::list_sources(db);
  hooks.keep_only(sources ? notification_applications(*sources) : std::set<std::string>{});
  (void)co_await runtime::run_blocking_void(hooks.start_capture);
}

boost::asio::awaitable<void> run_notification_collector(NotificationServices services) {
  platform::native::keep_notifications_in(services.data_dir.string());
  const NotificationCollectorHooks hooks = NotificationCollectorHooks::system();
  NotificationCollectorState state = co_await start_notification_collector(services, hooks);
  while (!services.stopping->load()) {
    switch (co_await notification_collector_pass(services, state, hooks)) {
      case NotificationPassEnd::wait:
        // On the grid of the shared beat: the pass wakes with the one-second
        // workers, not between them.
        (void)co_await services.refresh->wake.wait_until(
            services.clock(), runtime::next_beat(services.clock().steady_now(), kPassPeriod));
        break;
      case NotificationPassEnd::retry_later:
        co_await services.clock().wait_until(services.clock().steady_now() + kPassPeriod);
        break;
      case NotificationPassEnd::at_once:
        break;
    }
  }
}

}  // namespace vurn::app::scheduler
