#include "app/actions/notification_actions.h"

#include <algorithm>
#include <utility>

#include "app/actions/history_actions.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/delivery/source_playback.h"
#include "app/history/history_guard.h"
#include "domain/notification_policy/notification_source.h"
#include "domain/text/white_space.h"
#include "platform/native/notifications.h"
#include "platform/protection/random_uuid.h"
#include "runtime/blocking.h"
#include "storage/database/database.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/notifications/batches.h"
#include "storage/stores/sources/notification_sources.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::actions {
namespace {

using domain::model::SourceKind;

namespace asio = boost::asio;
namespace json = domain::json;
using domain::model::Source;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = asio::awaitable<ActionResult>;

constexpr std::uint32_t kRecheckMaxAgeSeconds = 2;

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

bool has_bundle(const Source& source, std::string_view bundle_id) {
  if (source.kind != SourceKind::notification) return false;
  const std::string* bundle = text_member(source.config, "bundle_id");
  return bundle != nullptr && *bundle == bundle_id;
}

bool sender_only(const Source& source) {
  const json::Value* value = source.config.find("sender_only");
  return value != nullptr && value->is_bool() && value->as_bool();
}

// Whether a saved source changes what its waiting work may say.
bool rules_changed(const Source& before, const Source& after) {
  const std::string* old_bundle = text_member(before.config, "bundle_id");
  const std::string* new_bundle = text_member(after.config, "bundle_id");
  const bool same_bundle = old_bundle && new_bundle ? *old_bundle == *new_bundle : old_bundle == new_bundle;
  return before.summary_enabled != after.summary_enabled || sender_only(before) != sender_only(after) ||
         before.name != after.name || !same_bundle;
}

Result<json::Value> app_list() {
  auto apps = platform::list_start_apps();
  if (!apps) return std::unexpected(apps.error());
  return start_apps_json(*apps);
}

Answer action_get_notification_apps(const ActionCall&, router::NoParams) {
  auto listed = co_await runtime::run_blocking(&app_list);
  if (!listed) co_return fail(kBackgroundTaskFailedText);
  co_return std::move(*listed);
}

Answer action_recheck_notifications(const ActionCall& call, router::NoParams) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  auto status = co_await runtime::run_blocking(
      [] { return platform::native::notification_status_cached(kRecheckMaxAgeSeconds); });
  if (!status) co_return fail(kNotificationRecheckFailedText);
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    (*state)->notification_status = std::move(*status);
  }
  call.delivery().notify_changed();
  co_return json::Value();
}

Answer action_save_notification_apps(const ActionCall& call, router::NotificationAppsParams params) {
  storage::Database db = *call.database;
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  auto listed = co_await runtime::run_blocking(&app_list);
  if (!listed) co_return fail(kAppListUnreadableText);
  if (!*listed) co_return std::unexpected(listed->error());
  auto sources = co_await storage::db_sources::list_sources(db);
  if (!sources) co_return std::unexpected(sources.error());
  const json::Value& apps = **listed;
  if (!apps.is_array()) co_return fail(kAppListInvalidText);
  auto built = build_notification_sources(*sources, params.bundle_ids, params.source_id, params.options,
                                          apps.as_array(), call.clock().now_ms());
  if (!built) co_return std::unexpected(built.error());

  // Held to the end, so the player never moves on while sources change under it.
  auto state = co_await call.delivery().lock();
  if (!state) co_return std::unexpected(state.error());
  std::vector<std::string> changed;
  for (const Source& source : *built) {
    auto stored = std::ranges::find(*sources, source.id, &Source::id);
    if (stored != sources->end() && rules_changed(*stored, source)) changed.push_back(source.id);
  }
  std::vector<storage::db_sources::NotificationSourceSave> items;
  for (Source& source : *built) {
    if (auto valid = domain::notification_policy::validate_notification_source_config(source); !valid) {
      co_return std::unexpected(valid.error());
    }
    std::optional<std::uint64_t> expected;
    if (params.source_id && source.id == *params.source_id) {
      expected = call.expected_revision;
    } else if (std::ranges::find(*sources, source.id, &Source::id) != sources->end()) {
      // An application's source that took the options: saved over the revision read.
      expected = source.revision;
    }
    items.push_back({std::move(source), expected});
  }
  auto saved = co_await storage::db_sources::save_notification_sources(db, std::move(items), call.operation_id);
  if (!saved) co_return std::unexpected(saved.error());
  for (const std::string& id : changed) {
    if (auto rechecked = co_await core::recheck_playback_for_source(db, call.audio(), **state, id); !rechecked) {
      co_return std::unexpected(rechecked.error());
    }
    if (auto rebuilt = co_await storage::db_notifications::rebuild_notification_batches(db, id); !rebuilt) {
      co_return std::unexpected(rebuilt.error());
    }
  }
  state->unlock();
  call.delivery().notify_changed();
  co_return json::Value();
}

}  // namespace

json::Value start_apps_json(const std::vector<platform::StartApp>& apps) {
  json::Array out;
  for (const platform::StartApp& app : apps) {
    json::Object entry;
    entry.emplace("aliases", json::Value(json::Array{json::Value(app.name)}));
    entry.emplace("bundle_id", json::Value(app.bundle_id));
    entry.emplace("icon", json::Value());
    entry.emplace("name", json::Value(app.name));
    out.emplace_back(std::move(entry));
  }
  return json::Value(std::move(out));
}

Result<std::vector<Source>> build_notification_sources(const std::vector<Source>& existing,
                                                       const std::vector<std::string>& bundle_ids,
                                                       const std::optional<std::string>& source_id,
                                                       const std::optional<domain::model::NotificationOptions>& options,
                                                       const json::Array& apps, std::int64_t now_ms) {
  if (options) {
    if (auto valid = options->validate(); !valid) return std::unexpected(valid.error());
  }
  if (bundle_ids.empty() || bundle_ids.size() > kMaxPickedApps || (source_id && bundle_ids.size() != 1)) {
    return fail(kPickAppsText);
  }
  const Source* target = nullptr;
  if (source_id) {
    auto found = std::ranges::find_if(
        existing, [&](const Source& s) { return s.id == *source_id && s.kind == SourceKind::notification; });
    if (found == existing.end()) return fail(kNotificationSourceMissingText);
    target = &*found;
  }
  std::vector<Source> out;
  std::vector<std::string_view> handled;
  for (const std::string& bundle_id : bundle_ids) {
    if (std::ranges::find(handled, bundle_id) != handled.end()) continue;
    handled.push_back(bundle_id);
    auto app = std::ranges::find_if(apps, [&](const json::Value& entry) {
      const std::string* id = text_member(entry, "bundle_id");
      return id != nullptr && *id == bundle_id;
    });
    if (app == apps.end()) return fail(kAppGoneText);
    const std::string* name = text_member(*app, "name");
    if (name == nullptr || domain::text::is_blank(*name)) return fail(kAppNameUnusableText);
    const bool taken = std::ranges::any_of(existing, [&](const Source& s) {
      return (target == nullptr || s.id != target->id) && has_bundle(s, bundle_id);
    });
    if (taken) {
      if (target != nullptr) return fail(kAppAlreadyAddedText);
      // The application has its source already: the options chosen for it
      // apply there, as its own editing would apply them.
      if (!options) continue;
      for (const Source& held : existing) {
        if (!has_bundle(held, bundle_id)) continue;
        Source source = held;
        options->write_into(source);
        if (source != held) out.push_back(std::move(source));
      }
      continue;
    }
    Source source;
    if (target != nullptr) {
      source = *target;
    } else {
      auto id = platform::random_uuid_v4();
      if (!id) return fail(storage::db::kRandomUnavailableText);
      source.id = std::move(*id);
      source.kind = "notification";
      source.enabled = true;
      source.sensitivity = "normal";
      source.summary_enabled = false;
      source.config = json::Value(json::Object{});
      source.revision = 0;
      source.created_at = now_ms;
    }
    source.name = *name;
    source.config.set("bundle_id", json::Value(bundle_id));
    if (options) options->write_into(source);
    out.push_back(std::move(source));
  }
  return out;
}

void add_notification_actions(router::ActionTable& table) {
  table.add<Action::get_notification_apps>(action_get_notification_apps);
  table.add<Action::save_notification_apps>(action_save_notification_apps);
  table.add<Action::recheck_notifications>(action_recheck_notifications);
}

}  // namespace vurn::app::actions
