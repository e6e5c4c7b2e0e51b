#include "platform/notifications/notification_monitor.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <string_view>

#include "platform/clock/wall_clock.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_log.h"
#include "platform/process/thread_name.h"
#include "platform/session/bus_connection.h"

namespace vurn::platform {
namespace {

constexpr std::string_view kInterface = "org.freedesktop.Notifications";
constexpr std::string_view kBus = "org.freedesktop.DBus";
// The calls, and every answer to them: the daemon's, or the bus's refusal of
// a call it never passed on (a caller over its limit of calls in flight).
constexpr std::array<const char*, 4> kRules = {
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
    "type='method_return',sender='org.freedesktop.Notifications'",
    "type='error',sender='org.freedesktop.Notifications'",
    "type='error',sender='org.freedesktop.DBus'",
};

bool starts_with_tag(std::string_view rest, std::string_view tag) {
  if (rest.size() < tag.size() || rest.substr(0, tag.size()) != tag) return false;
  if (rest.size() == tag.size()) return false;
  const char next = rest[tag.size()];
  return next == '>' || next == ' ' || next == '/' || next == '\t' || next == '\n';
}

// The length of the markup tag at the start of `rest` ("<b>", "</a>",
// "<img src='x'/>"), or 0 when it is not one of the body markup tags.
std::size_t markup_tag_length(std::string_view rest) {
  static constexpr std::array<std::string_view, 10> kTags = {"<b", "<i", "<u", "<a", "<img",
                                                             "</b", "</i", "</u", "</a", "</img"};
  const bool known = std::any_of(kTags.begin(), kTags.end(), [&](std::string_view tag) {
    return starts_with_tag(rest, tag);
  });
  if (!known) return 0;
  // Attribute values may hold '>' inside quotes.
  char quote = 0;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return 0;
}

std::string hint_string(GVariant* hints, const char* key) {
  const gchar* value = nullptr;
  if (g_variant_lookup(hints, key, "&s", &value) && value != nullptr) return value;
  return {};
}

constexpr std::string_view kLogTarget = "vurn_desktop_lib::platform::notifications";
// Applications named in one drop line; the rest are counted.
constexpr std::size_t kNamedDropApplications = 8;
// A run of drops has ended once none has come for this long.
constexpr std::int64_t kDropQuietMs = 2000;
// Calls no longer waited for, remembered by key so that a late answer is
// told apart from the answer to a call never seen.
constexpr std::size_t kForgottenCalls = 2 * NotificationMonitor::kPendingCalls;
// A line of the file of held items saying that a read has handed on every
// item above it, so that the next start holds those as read.
constexpr std::string_view kReadMark = "{\"read\":true}\n";

void log_store_failure(std::string_view step, const Error& error) {
  log(LogLevel::warn, kLogTarget,
      "NOTIFICATION_STORE_FAILED;" + log_field("step", step) + log_field("error", error.message()));
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string reduce_notification_markup(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {{
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
  }};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.front() == '<') {
      if (const std::size_t length = markup_tag_length(rest); length > 0) {
        i += length;
        continue;
      }
    } else if (rest.front() == '&') {
      const auto entity = std::find_if(kEntities.begin(), kEntities.end(), [&](const auto& e) {
        return rest.substr(0, e.first.size()) == e.first;
      });
      if (entity != kEntities.end()) {
        out += entity->second;
        i += entity->first.size();
        continue;
      }
    }
    out += rest.front();
    ++i;
  }
  return out;
}

std::string cap_on_character(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back off continuation bytes (10xxxxxx) to the start of their character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Shared by the monitor and its watches: a watch's filter may still run
// while the next one starts.
struct NotificationMonitor::Drops {
  std::mutex mutex;  // everything below
  std::uint64_t total = 0;
  // The run of drops not yet logged, by application.
  std::map<std::string, std::uint64_t> run;
  std::uint64_t run_total = 0;
  bool since_read = false;  // a drop since the last read
  std::int64_t last_drop = 0;  // steady ms

  // True when this drop begins a run, which wants its end watched.
  bool count(const std::string& application) {
    std::lock_guard lock(mutex);
    const bool first = run_total == 0;
    ++total;
    ++run[application];
    ++run_total;
    since_read = true;
    last_drop = steady_ms();
    return first;
  }
  // At a read (or with `ending`, at the stop): logs a run that has stopped.
  void read(bool ending) {
    std::lock_guard lock(mutex);
    const bool stopped = ending || !since_read;
    since_read = false;
    if (stopped) log_run();
  }
  // The ms until the run counts as ended, no drop having come for
  // kDropQuietMs; 0 once it has ended, and then it is logged.
  std::int64_t until_quiet() {
    std::lock_guard lock(mutex);
    if (run_total == 0) return 0;
    const std::int64_t left = last_drop + kDropQuietMs - steady_ms();
    if (left > 0) return left;
    log_run();
    return 0;
  }

 private:
  void log_run() {
    if (run_total == 0) return;
    std::vector<std::pair<std::string, std::uint64_t>> by_count(run.begin(), run.end());
    std::ranges::stable_sort(by_count, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string named;
    for (std::size_t i = 0; i < by_count.size() && i < kNamedDropApplications; ++i) {
      if (!named.empty()) named += ",";
      named += by_count[i].first + ":" + std::to_string(by_count[i].second);
    }
    std::string line = "NOTIFICATIONS_DROPPED;" + log_field("dropped", std::to_string(run_total)) +
                       log_field("applications", named);
    if (by_count.size() > kNamedDropApplications) {
      line += log_field("other_applications", std::to_string(by_count.size() - kNamedDropApplications));
    }
    log(LogLevel::warn, kLogTarget, line);
    run.clear();
    run_total = 0;
  }
};

struct NotificationMonitor::Watch {
  struct Pending {
    std::string key;  // caller ":" serial
    std::int64_t seen = 0;  // steady ms, for the unanswered limit
    std::string app_name;
    std::string title;
    std::string body;
    std::string desktop_entry;
  };

  struct Held {
    NotificationItem item;
    bool read = false;  // handed on by a read
    bool kept = false;  // in the file
  };

  // A call no longer waited for: pushed out by newer ones, or unanswered
  // for kPendingMs (then counted as dropped at once).
  struct Forgotten {
    std::string key;
    std::string source;
    bool counted = false;
  };

  Mode mode;
  std::int64_t answer_wait_ms = kPendingMs;
  AppList apps;
  Clock clock;
  std::shared_ptr<Drops> drops;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  guint filter = 0;

  std::mutex mutex;  // everything below
  std::condition_variable changed;
  bool ready = false;
  State state = State::stopped;
  std::deque<Pending> pending;
  std::deque<Forgotten> forgotten;
  std::deque<Held> items;
  std::optional<std::vector<StartApp>> app_list;
  std::int64_t app_list_read = 0;
  // The file of the held items: its folder, the file open for appending and
  // its bytes as written (what a rewrite expects to replace); none: memory only.
  std::optional<PrivateDirectory> folder;
  UniqueFd file;
  std::optional<std::string> file_text;  // none: no file yet
  std::size_t file_lines = 0;
  std::optional<std::set<std::string>> kept_sources;  // none: all

  ~Watch() {
    if (bus != nullptr) g_object_unref(bus);
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  void set_state(State value) {
    std::lock_guard lock(mutex);
    state = value;
    ready = true;
    changed.notify_all();
  }

  // The desktop ID of the one listed application named or identified by
  // `app_name`; empty when none or several are.
  std::string app_by_name(const std::string& app_name) {
    const std::int64_t now = steady_ms();
    if (!app_list || now - app_list_read >= kAppListMs) {
      auto listed = apps ? apps() : Result<std::vector<StartApp>>{};
      app_list = listed ? std::move(*listed) : std::vector<StartApp>{};
      app_list_read = now;
    }
    std::string found;
    int matches = 0;
    for (const StartApp& app : *app_list) {
      if (app.name == app_name || app.bundle_id == app_name) {
        found = app.bundle_id;
        ++matches;
      }
    }
    return matches == 1 ? found : std::string{};
  }

  // `shown_at`: when the daemon's answer came. A read hands on what is held
  // then, so an item held later is never older than what the read handed on.
  void capture(Pending call, std::uint32_t id, std::int64_t shown_at) {
    NotificationItem item;
    item.title = cap_on_character(std::move(call.title), kTextLimit);
    item.body = cap_on_character(reduce_notification_markup(call.body), kTextLimit);
    if (item.title.empty() && item.body.empty()) return;
    item.source = call.desktop_entry;
    if (item.source.empty() && !call.app_name.empty()) item.source = app_by_name(call.app_name);
    if (item.source.empty()) item.source = call.app_name;
    if (item.source.empty()) item.source = "unknown:windows";
    item.source = cap_on_character(std::move(item.source), kTextLimit);
    item.app_name = call.app_name.empty() ? "Unknown application" : cap_on_character(call.app_name, kTextLimit);
    item.timestamp = shown_at;
    item.id = "windows-" + item.source + ":" + std::to_string(id) + ":" + std::to_string(item.timestamp);
    const bool kept = !kept_sources || kept_sources->contains(item.source);
    if (kept) keep(item);
    items.push_back(Held{std::move(item), false, kept});
    while (items.size() > kHeldItems) {
      if (!items.front().read) drop(items.front().item.source);
      items.pop_front();
    }
    if (file.valid() && (file_text->size() > kFileBytes || file_lines > 2 * kHeldItems)) rewrite();
  }

  // Appends the item to the file before it is held.
  void keep(const NotificationItem& item) {
    if (!file.valid()) return;
    const std::string line = domain::json::to_text(item) + "\n";
    if (auto appended = append_private_log(file, line); !appended) {
      log_store_failure("append", appended.error());
      file.reset();
      return;
    }
    *file_text += line;
    ++file_lines;
  }

  // After a read: the file says that every item in it has been handed on.
  void mark_read() {
    if (!file.valid()) return;
    if (auto appended = append_private_log(file, kReadMark); !appended) {
      log_store_failure("append", appended.error());
      file.reset();
      return;
    }
    *file_text += kReadMark;
    ++file_lines;
  }

  // The file anew with the held items, the read ones marked as such; a
  // failure leaves it in memory only.
  void rewrite() {
    // The newest that fit in half the bound. A read hands on every held
    // item, so the read ones come first.
    std::vector<std::string> newest;
    std::size_t size = 0;
    std::size_t read_lines = 0;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (!it->kept) continue;
      std::string line = domain::json::to_text(it->item) + "\n";
      if (size + line.size() > kFileBytes / 2) break;
      size += line.size();
      newest.push_back(std::move(line));
      if (it->read) ++read_lines;
    }
    std::string text;
    text.reserve(size + kReadMark.size());
    std::size_t written = 0;
    for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
      text += *it;
      if (++written == read_lines) text += kReadMark;
    }
    const std::size_t lines = newest.size() + (read_lines > 0 ? 1 : 0);
    file.reset();
    if (auto replaced = folder->replace(kHeldNotificationsFile, text, file_text); !replaced) {
      log_store_failure("rewrite", replaced.error());
      return;
    }
    file_text = std::move(text);
    file_lines = lines;
    auto opened = folder->open_log(kHeldNotificationsFile);
    if (!opened) {
      log_store_failure("open", opened.error());
      return;
    }
    file = std::move(*opened);
  }

  // Before the thread starts: the items of the folder's file held again
  // (those above its last read mark as read), and the file rewritten with
  // them (a line cut short by an ended process goes), then open for appending.
  void load(const std::string& path) {
    auto opened = PrivateDirectory::open(path);
    if (!opened) {
      log_store_failure("open", opened.error());
      return;
    }
    opened->remove_stale_temp_files();
    auto text = opened->read(kHeldNotificationsFile, kPrivateFileBound);
    if (!text) {
      log_store_failure("read", text.error());
      return;
    }
    const std::string content = text->value_or(std::string());
    std::string_view rest = content;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) break;  // cut short
      if (rest.substr(0, end + 1) == kReadMark) {
        for (Held& held : items) held.read = true;
      } else if (auto item = domain::json::from_text<NotificationItem>(rest.substr(0, end))) {
        items.push_back(Held{std::move(*item), false, true});
        if (items.size() > kHeldItems) items.pop_front();
      }
      rest.remove_prefix(end + 1);
    }
    folder = std::move(*opened);
    file_text = std::move(*text);
    rewrite();
  }

  void on_call(GDBusMessage* message) {
    GVariant* body = g_dbus_message_get_body(message);
    const char* caller = g_dbus_message_get_sender(message);
    if (body == nullptr || caller == nullptr ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
      return;
    }
    Pending call;
    call.key = std::string(caller) + ":" + std::to_string(g_dbus_message_get_serial(message));
    call.seen = steady_ms();
    const gchar* app_name = nullptr;
    const gchar* summary = nullptr;
    const gchar* text = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(body, "(&su&s&s&s^a&s@a{sv}i)", &app_name, nullptr, nullptr, &summary, &text, nullptr, &hints,
                  nullptr);
    call.app_name = app_name;
    call.title = summary;
    call.body = text;
    call.desktop_entry = hint_string(hints, "desktop-entry");
    g_variant_unref(hints);
    std::lock_guard lock(mutex);
    expire(call.seen);
    // Its answer, should it come, is counted as a drop then.
    if (pending.size() >= kPendingCalls) forget(false);
    pending.push_back(std::move(call));
  }

  void on_reply(GDBusMessage* message, bool error) {
    const char* caller = g_dbus_message_get_destination(message);
    if (caller == nullptr) return;
    const std::string key = std::string(caller) + ":" + std::to_string(g_dbus_message_get_reply_serial(message));
    GVariant* body = g_dbus_message_get_body(message);
    // Of the daemon's methods only Notify answers an id: a notification shown.
    const bool shown = !error && body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"));
    std::lock_guard lock(mutex);
    expire(steady_ms());
    const auto it = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.key == key; });
    if (it == pending.end()) {
      if (shown) answered_unseen(key);
      return;
    }
    Pending call = std::move(*it);
    pending.erase(it);
    if (!shown) return;
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    capture(std::move(call), id, clock ? clock() : unix_now_ms());
  }

  static std::string source_of(const Pending& call) {
    if (!call.desktop_entry.empty()) return call.desktop_entry;
    if (!call.app_name.empty()) return call.app_name;
    return "unknown:windows";
  }

  // The oldest pending call stops being waited for; `counted`: as dropped now.
  void forget(bool counted) {
    Pending& oldest = pending.front();
    if (counted) drop(source_of(oldest));
    forgotten.push_back(Forgotten{std::move(oldest.key), source_of(oldest), counted});
    if (forgotten.size() > kForgottenCalls) forgotten.pop_front();
    pending.pop_front();
  }

  // A notification shown whose call is not waited for: one that was
  // forgotten uncounted, or one the bus never showed us, is dropped.
  void answered_unseen(const std::string& key) {
    const auto it = std::find_if(forgotten.begin(), forgotten.end(), [&](const Forgotten& f) { return f.key == key; });
    if (it == forgotten.end()) {
      drop("unknown:windows");
      return;
    }
    if (!it->counted) drop(it->source);
    forgotten.erase(it);
  }

  // An unanswered call may still have been shown, its answer lost to us.
  void expire(std::int64_t now) {
    while (!pending.empty() && now - pending.front().seen > answer_wait_ms) forget(true);
  }

  // Counts a drop; the first of a run starts the watch for its end, on the
  // watch's own loop.
  void drop(const std::string& source) {
    if (!drops->count(source)) return;
    GSource* quiet = g_timeout_source_new(static_cast<guint>(kDropQuietMs / 4));
    g_source_set_callback(
        quiet,
        [](gpointer data) {
          auto& held = *static_cast<std::shared_ptr<Drops>*>(data);
          return held->until_quiet() > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Drops>(drops), [](gpointer data) { delete static_cast<std::shared_ptr<Drops>*>(data); });
    g_source_attach(quiet, context);
    g_source_unref(quiet);
  }

  // Runs on GDBus's worker thread. What the bus sends this connection itself
  // (our own calls' replies, its signals) passes; every other incoming
  // message is watched traffic, the bus's refusals of others' calls too:
  // copied, then dropped so that GDBus never answers it.
  static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                  gpointer user) {
    if (incoming == FALSE) return message;
    const char* sender = g_dbus_message_get_sender(message);
    if (sender != nullptr && std::string_view(sender) == kBus) {
      const char* destination = g_dbus_message_get_destination(message);
      const char* own = g_dbus_connection_get_unique_name(connection);
      if (destination == nullptr || own == nullptr || std::string_view(destination) == own) return message;
    }
    Watch& watch = **static_cast<std::shared_ptr<Watch>*>(user);
    switch (g_dbus_message_get_message_type(message)) {
      case G_DBUS_MESSAGE_TYPE_METHOD_CALL: {
        const char* interface = g_dbus_message_get_interface(message);
        const char* member = g_dbus_message_get_member(message);
        if (interface != nullptr && member != nullptr && std::string_view(interface) == kInterface &&
            std::string_view(member) == "Notify") {
          watch.on_call(message);
        }
        break;
      }
      case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
        watch.on_reply(message, false);
        break;
      case G_DBUS_MESSAGE_TYPE_ERROR:
        watch.on_reply(message, true);
        break;
      default:
        break;
    }
    g_object_unref(message);
    return nullptr;
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer user) {
    g_main_loop_quit(static_cast<Watch*>(user)->loop);
  }

  bool call_bus(const char* interface, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kBus.data(), "/org/freedesktop/DBus", interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  &error);
    g_clear_error(&error);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  bool eavesdrop() {
    for (const char* rule : kRules) {
      const std::string eavesdropping = std::string(rule) + ",eavesdrop='true'";
      if (!call_bus("org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", eavesdropping.c_str()))) return false;
    }
    return true;
  }

  // Connects and sets the rules; the state it ends in.
  State connect(const std::shared_ptr<Watch>& self) {
    // Never autolaunch a bus of our own.
    if (!session_bus_present()) return State::no_bus;
    // A connection of our own: a monitor connection can do nothing else.
    bus = open_bus_connection(G_BUS_TYPE_SESSION);
    if (bus == nullptr) return State::no_bus;
    g_signal_connect(bus, "closed", G_CALLBACK(&Watch::on_closed), this);
    filter = g_dbus_connection_add_filter(bus, &Watch::on_message, new std::shared_ptr<Watch>(self),
                                          [](gpointer p) { delete static_cast<std::shared_ptr<Watch>*>(p); });
    if (mode == Mode::become_monitor &&
        call_bus("org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                 g_variant_new("(^asu)", const_cast<char**>(rules_list().data()), 0U))) {
      return State::running;
    }
    return eavesdrop() ? State::running : State::denied;
  }

  static const std::array<const char*, kRules.size() + 1>& rules_list() {
    static const std::array<const char*, kRules.size() + 1> list = [] {
      std::array<const char*, kRules.size() + 1> rules{};
      std::copy(kRules.begin(), kRules.end(), rules.begin());
      return rules;
    }();
    return list;
  }

  void finish() {
    if (bus == nullptr) return;
    g_signal_handlers_disconnect_by_data(bus, this);
    if (filter != 0) g_dbus_connection_remove_filter(bus, filter);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
  }
};

NotificationMonitor::NotificationMonitor(Mode mode, AppList apps, Clock clock, std::int64_t answer_wait_ms)
    : mode_(mode),
      answer_wait_ms_(answer_wait_ms),
      apps_(std::move(apps)),
      clock_(std::move(clock)),
      drops_(std::make_shared<Drops>()) {}

void NotificationMonitor::keep_in(std::string folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

void NotificationMonitor::keep_only(std::set<std::string> sources) {
  std::lock_guard lock(mutex_);
  kept_sources_ = std::move(sources);
  if (!watch_) return;
  std::lock_guard watch_lock(watch_->mutex);
  watch_->kept_sources = kept_sources_;
}

NotificationMonitor::~NotificationMonitor() { stop(); }

NotificationMonitor::State NotificationMonitor::start() {
  std::lock_guard lock(mutex_);
  if (watch_) {
    std::lock_guard watch_lock(watch_->mutex);
    if (watch_->state == State::running) return State::running;
  }
  if (thread_.joinable()) thread_.join();
  watch_.reset();
  auto watch = std::make_shared<Watch>();
  watch->mode = mode_;
  watch->apps = apps_;
  watch->clock = clock_;
  watch->answer_wait_ms = answer_wait_ms_;
  watch->drops = drops_;
  watch->kept_sources = kept_sources_;
  if (!folder_.empty()) watch->load(folder_);
  watch->context = g_main_context_new();
  watch->loop = g_main_loop_new(watch->context, FALSE);
  thread_ = std::thread([watch] {
    set_current_thread_name("vurn-notify");
    g_main_context_push_thread_default(watch->context);
    const State state = watch->connect(watch);
    watch->set_state(state);
    if (state == State::running) g_main_loop_run(watch->loop);
    watch->finish();
    // The filter's data is released through this context.
    while (g_main_context_iteration(watch->context, FALSE) != FALSE) {
    }
    {
      std::lock_guard lock(watch->mutex);
      if (watch->state == State::running) watch->state = State::stopped;
    }
    g_main_context_pop_thread_default(watch->context);
  });
  std::unique_lock watch_lock(watch->mutex);
  watch->changed.wait(watch_lock, [&] { return watch->ready; });
  last_ = watch->state;
  watch_ = std::move(watch);
  return last_;
}

void NotificationMonitor::stop() {
  std::lock_guard lock(mutex_);
  if (watch_) {
    // Through the loop's own context, so that a stop just before the loop
    // runs is not lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(watch_->loop), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
    g_source_attach(quit, watch_->context);
    g_source_unref(quit);
  }
  if (thread_.joinable()) thread_.join();
  watch_.reset();
  last_ = State::stopped;
  drops_->read(true);
}

void NotificationMonitor::forget() {
  stop();
  std::lock_guard lock(mutex_);
  if (folder_.empty()) return;
  const std::string path = (std::filesystem::path(folder_) / kHeldNotificationsFile).string();
  if (auto emptied = trim_private_log(path); !emptied) log_store_failure("empty", emptied.error());
}

NotificationMonitor::State NotificationMonitor::state() const {
  std::lock_guard lock(mutex_);
  if (!watch_) return last_;
  std::lock_guard watch_lock(watch_->mutex);
  return watch_->state;
}

std::vector<NotificationItem> NotificationMonitor::items_since(std::int64_t since_ms) const {
  std::lock_guard lock(mutex_);
  std::vector<NotificationItem> out;
  if (!watch_) return out;
  {
    std::lock_guard watch_lock(watch_->mutex);
    bool handed_on = false;
    for (Watch::Held& held : watch_->items) {
      handed_on = handed_on || (held.kept && !held.read);
      held.read = true;
      if (held.item.timestamp >= since_ms) out.push_back(held.item);
    }
    if (handed_on) watch_->mark_read();
  }
  drops_->read(false);
  return out;
}

bool NotificationMonitor::nothing_since(std::int64_t since_ms) const {
  std::lock_guard lock(mutex_);
  if (!watch_) return true;
  {
    std::lock_guard watch_lock(watch_->mutex);
    for (const Watch::Held& held : watch_->items) {
      if (!held.read || held.item.timestamp >= since_ms) return false;
    }
  }
  std::lock_guard drops_lock(drops_->mutex);
  return !drops_->since_read && drops_->run_total == 0;
}

bool NotificationMonitor::nothing_unread() const {
  std::lock_guard lock(mutex_);
  if (!watch_) return true;
  {
    std::lock_guard watch_lock(watch_->mutex);
    for (const Watch::Held& held : watch_->items) {
      if (!held.read) return false;
    }
  }
  std::lock_guard drops_lock(drops_->mutex);
  return !drops_->since_read && drops_->run_total == 0;
}

std::uint64_t NotificationMonitor::dropped() const {
  std::lock_guard lock(drops_->mutex);
  return drops_->total;
}

}  // namespace vurn::platform
