#include "app/actions/source_actions.h"

#include "app/actions/rule_lists.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/app_core.h"
#include "app/core/secrets/credential_cleanup.h"
#include "app/core/secrets/credential_status.h"
#include "app/core/secrets/legacy_credential_import.h"
#include "app/core/delivery/source_playback.h"
#include "app/history/history_guard.h"
#include "domain/json/record.h"
#include "domain/model/credential_mode.h"
#include "domain/model/mail_config.h"
#include "domain/model/source.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/white_space.h"
#include "platform/log/log.h"
#include "platform/protection/random_uuid.h"
#include "runtime/blocking.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/stores/credentials/refresh_credential_bindings.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/sources/delete_source.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/sources/save_source.h"

namespace vurn::app::actions {
namespace {

using domain::model::SourceKind;

namespace asio = boost::asio;
namespace json = domain::json;
namespace db_sources = storage::db_sources;
using domain::model::Source;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = asio::awaitable<ActionResult>;

constexpr std::string_view kActionsTarget = "vurn_desktop_lib::app::actions";
constexpr std::string_view kLocalSource = "local-ui";
constexpr std::string_view kMailEnvSource = "mail-env";
constexpr std::string_view kImapHostVariable = "VURN_IMAP_HOST";

bool imap_from_environment(const core::AppCore& core) {
  const auto& env = core.environment();
  return env && env->get(kImapHostVariable).has_value();
}

std::optional<std::uint64_t> scope_revision(const ActionCall& call) { return call.expected_revision; }

std::optional<std::uint64_t> non_negative_integer(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind() == json::Value::Kind::kUnsigned) return value->as_unsigned();
  if (value->kind() == json::Value::Kind::kSigned && value->as_signed() >= 0) {
    return static_cast<std::uint64_t>(value->as_signed());
  }
  return std::nullopt;
}

Result<void> apply_debounce(json::Value& config, bool notification) {
  const json::Value* enabled = config.find("debounce_enabled");
  const bool debounce = enabled != nullptr && enabled->is_bool() ? enabled->as_bool() : notification;
  const std::uint64_t seconds = non_negative_integer(config.find("debounce_seconds")).value_or(notification ? 30 : 5);
  if (seconds < 1 || seconds > 60) return fail(kDebounceRangeText);
  config.set("debounce_enabled", json::Value(debounce));
  config.set("debounce_seconds", json::Value(seconds));
  return {};
}

std::string text_member(const json::Value& config, std::string_view key) {
  const json::Value* value = config.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

asio::awaitable<Result<void>> check_bundle_free(core::AppCore& core, const Source& edited) {
  const std::string bundle = text_member(edited.config, "bundle_id");
  if (domain::text::is_blank(bundle)) co_return fail(kBundleRequiredText);
  auto sources = co_await db_sources::list_sources(core.db);
  if (!sources) co_return std::unexpected(sources.error());
  for (const Source& other : *sources) {
    if (other.id == edited.id || other.kind != SourceKind::notification || !other.config.is_object()) continue;
    const json::Value* id = other.config.find("bundle_id");
    if (id != nullptr && id->is_string() && id->as_string() == bundle) co_return fail(kBundleTakenText);
  }
  co_return Result<void>{};
}

// The kind's own rules on the edited config (steps after the common ones).
asio::awaitable<Result<void>> apply_kind_rules(core::AppCore& core, const Source& existing, Source& edited) {
  json::Value& config = edited.config;
  const auto kind = edited.kind.value();
  if (!kind) co_return Result<void>{};
  switch (*kind) {
    case SourceKind::sms: {
      edited.summary_enabled = false;
      std::string epoch;
      if (!existing.enabled && edited.enabled) {
        auto fresh = platform::random_uuid_v4();
        if (!fresh) co_return fail(storage::db::kRandomUnavailableText);
        epoch = std::move(*fresh);
      } else if (const json::Value* kept = existing.config.find("sms_epoch"); kept != nullptr && kept->is_string()) {
        epoch = kept->as_string();
      } else {
        epoch = "initial";
      }
      config.set("sms_epoch", json::Value(std::move(epoch)));
      break;
    }
    case SourceKind::notification:
    case SourceKind::webhook: {
      const bool notification = *kind == SourceKind::notification;
      if (auto debounce = apply_debounce(config, notification); !debounce) co_return debounce;
      if (notification) {
        if (auto free = co_await check_bundle_free(core, edited); !free) co_return free;
      }
      break;
    }
    case SourceKind::mail: {
      auto mail = json::from_value<domain::model::MailConfig>(config);
      if (!mail) co_return std::unexpected(mail.error());
      if (edited.enabled && (domain::text::is_blank(mail->host) || domain::text::is_blank(mail->username) ||
                             mail->port == 0)) {
        co_return fail(kMailFieldsRequiredText);
      }
      config = json::to_value(*mail);
      break;
    }
    case SourceKind::local: break;
  }
  co_return Result<void>{};
}

Answer action_create_source(const ActionCall& call, router::CreateSourceParams params) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  std::optional<runtime::LockGuard> sms_lock;
  if (params.kind == SourceKind::sms) {
    auto held = co_await core.source_lock.lock();
    if (!held) co_return std::unexpected(held.error());
    sms_lock.emplace(std::move(*held));
  }
  const auto kind = params.kind.value();
  if (!kind || !domain::model::traits_of(*kind).user_kind || domain::text::is_blank(params.name)) {
    co_return fail(kSourceKindOrNameText);
  }
  if (!domain::model::traits_of(*kind).creatable) co_return fail(kSmsSourceUnsupportedText);
  auto id = platform::random_uuid_v4();
  if (!id) co_return fail(storage::db::kRandomUnavailableText);

  Source source;
  std::optional<std::string> token;
  if (params.kind == SourceKind::webhook) {
    token = platform::random_uuid_v4();
    if (!token) co_return fail(storage::db::kRandomUnavailableText);
    source.token_hint = token->substr(token->size() - 4);
    source.config = json::Value(json::Object{{"debounce_enabled", json::Value(false)}});
  } else if (params.kind == SourceKind::mail) {
    domain::model::MailConfig mail;
    mail.id = *id;
    source.config = json::to_value(mail);
  } else {
    source.config = json::Value(json::Object{});
  }
  source.id = std::move(*id);
  source.name = std::move(params.name);
  source.kind = std::move(params.kind);
  source.sensitivity = "normal";
  source.revision = 0;
  source.created_at = core.clock().now_ms();
  source.enabled = false;
  source.summary_enabled = false;

  // Named: g++ 12 destroys a temporary of a co_await expression twice.
  db_sources::SourceSaveContext context{call.operation_id, std::nullopt};
  auto stored = co_await db_sources::save_source(core.db, std::move(source), token, std::move(context));
  if (!stored) co_return std::unexpected(stored.error());
  co_await core::sources_changed(core);
  core.notify_changed();
  co_return json::Value(json::Object{{"source", json::to_value(*stored)},
                                     {"token", token ? json::Value(std::move(*token)) : json::Value()}});
}

Answer action_save_source(const ActionCall& call, router::SaveSourceParams params) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  Source edited = std::move(params.source);
  auto existing = co_await db_sources::get_source(core.db, edited.id);
  if (!existing) co_return std::unexpected(existing.error());
  std::optional<runtime::LockGuard> sms_lock;
  if (existing->kind == SourceKind::sms) {
    auto held = co_await core.source_lock.lock();
    if (!held) co_return std::unexpected(held.error());
    sms_lock.emplace(std::move(*held));
    existing = co_await db_sources::get_source(core.db, edited.id);
    if (!existing) co_return std::unexpected(existing.error());
  }
  if (edited.id == kMailEnvSource && imap_from_environment(core)) co_return fail(kMailEnvSaveText);
  if (edited.id == kLocalSource || !edited.config.is_object()) co_return fail(kSourceNotEditableText);
  if (domain::text::is_blank(edited.name)) co_return fail(kSourceNameRequiredText);

  edited.config.as_object().erase("last_received_at");
  edited.sensitivity = "normal";
  edited.kind = existing->kind;
  edited.created_at = existing->created_at;
  edited.token_hint = existing->token_hint;
  json::Object lists = kept_rule_lists(edited.config);
  if (auto ruled = co_await apply_kind_rules(core, *existing, edited); !ruled) co_return std::unexpected(ruled.error());
  for (auto& [member, list] : lists) edited.config.set(member, std::move(list));

  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  db_sources::SourceSaveContext context{call.operation_id, scope_revision(call)};
  auto stored = co_await db_sources::save_source(core.db, std::move(edited), std::nullopt, std::move(context));
  if (!stored) {
    core.audio.interrupt();
    co_return std::unexpected(stored.error());
  }
  const bool identity = stored->kind == SourceKind::notification && Source::presentation_changed(*existing, *stored);
  if ((existing->enabled && !stored->enabled) || (existing->summary_enabled && !stored->summary_enabled) ||
      identity) {
    auto rechecked = co_await core::recheck_playback_for_source(core.db, core.audio, **state, stored->id);
    if (!rechecked) co_return std::unexpected(rechecked.error());
  }
  state->unlock();
  co_await core::sources_changed(core);
  core.notify_changed();
  co_return json::to_value(*stored);
}

Answer action_delete_source(const ActionCall& call, router::IdParams params) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  if (params.id == kLocalSource) co_return fail(kLocalSourceDeleteText);
  auto source = co_await db_sources::get_source(core.db, params.id);
  if (!source) co_return std::unexpected(source.error());
  std::optional<runtime::LockGuard> sms_lock;
  if (source->kind == SourceKind::sms) {
    auto held = co_await core.source_lock.lock();
    if (!held) co_return std::unexpected(held.error());
    sms_lock.emplace(std::move(*held));
  }
  if (params.id == kMailEnvSource && imap_from_environment(core)) co_return fail(kMailEnvDeleteText);
  const std::optional<std::uint64_t> expected = scope_revision(call);
  Result<void> deleted;
  if (std::shared_ptr<storage::ConfigStore> store = core.db.config_store()) {
    deleted = co_await db_sources::delete_configured_source(core.db, params.id, expected, std::move(store));
  } else {
    deleted = co_await db_sources::delete_source(core.db, params.id, expected);
  }
  if (!deleted) co_return std::unexpected(deleted.error());
  auto stopped = co_await core::recheck_playback_for_source_locked(core.db, core.audio, core.delivery, params.id);
  if (!stopped) co_return std::unexpected(stopped.error());
  if (source->kind == SourceKind::mail) core::wake_mail_watchers(core.refresh, core.delivery, true);
  co_await core::collect_released_mail_credentials(core.shared_from_this(), std::string(kActionsTarget),
                                                   "SOURCE_CREDENTIAL_CLEANUP_PENDING; detail=redacted");
  co_await core::sources_changed(core);
  core.notify_changed();
  co_return json::Value();
}

Answer action_get_source_token(const ActionCall& call, router::IdParams params) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  auto source = co_await db_sources::get_source(core.db, params.id);
  if (!source) co_return std::unexpected(source.error());
  if (source->kind != SourceKind::webhook) co_return fail(kNoAccessTokenText);
  const std::string variable = text_member(source->config, "token_env");
  auto candidate = variable.empty() ? std::nullopt : storage::env_value_nonblank(core.environment().get(), variable);
  if (!candidate) co_return fail(kTokenNotKeptText);
  if (domain::text::is_blank(*candidate)) co_return fail(kTokenMismatchText);
  auto owner = co_await db_sources::source_by_token_hash(core.db, domain::operation::sha256_hex(*candidate));
  if (!owner) co_return std::unexpected(owner.error());
  if (!*owner || (*owner)->id != source->id) co_return fail(kTokenMismatchText);
  co_return json::Value(json::Object{{"token", json::Value(std::move(*candidate))}});
}

Answer action_rotate_source_token(const ActionCall& call, router::IdParams params) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  auto source = co_await db_sources::get_source(core.db, params.id);
  if (!source) co_return std::unexpected(source.error());
  if (source->kind != SourceKind::webhook) co_return fail(kOnlyWebhookTokensText);
  if (domain::model::credential_mode_at(source->config, "token_mode") == domain::model::CredentialMode::reference) {
    co_return fail(kTokenFromEnvironmentText);
  }
  auto token = platform::random_uuid_v4();
  if (!token) co_return fail(storage::db::kRandomUnavailableText);
  source->token_hint = token->substr(token->size() - 4);
  db_sources::SourceSaveContext context{call.operation_id, scope_revision(call)};
  auto stored = co_await db_sources::save_source(core.db, std::move(*source), *token, std::move(context));
  if (!stored) co_return std::unexpected(stored.error());
  co_await core::sources_changed(core);
  core.notify_changed();
  co_return json::Value(json::Object{{"token", json::Value(std::move(*token))}});
}

Answer action_authorize_secret(const ActionCall& call, router::SecretRefParams params) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  constexpr std::string_view kMailPrefix = "mail:";
  const bool mail = std::string_view(params.name).starts_with(kMailPrefix);
  if (mail) {
    auto source = co_await db_sources::get_source(core.db, params.name.substr(kMailPrefix.size()));
    if (!source) co_return std::unexpected(source.error());
    if (source->kind != SourceKind::mail) co_return fail(kNotMailSourceText);
  } else if (params.name != "minimax" && params.name != "summary") {
    co_return fail(kUnknownCredentialKindText);
  }
  auto importer = [name = params.name] { return core::legacy_credential_import(name); };
  auto imported = co_await runtime::run_blocking(std::move(importer));
  if (!imported) co_return fail(kLegacyImportFailedText);

  const std::shared_ptr<storage::ConfigStore> store = core.db.config_store();
  if (!store) co_return fail(storage::db_credentials::kManagedCredentialStorageUnavailableText);
  auto changed = co_await storage::db_credentials::refresh_credential_bindings(core.db, call.operation_id);
  if (!changed) {
    store->mark_out_of_sync();
    co_return std::unexpected(changed.error());
  }
  auto settings = co_await core.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  if (auto status = co_await core::managed_credential_status(core, *settings); !status) {
    co_return std::unexpected(status.error());
  }
  if (*changed || *imported) {
    core::wake_mail_watchers(core.refresh, core.delivery, *changed || mail);
  } else {
    core.notify_changed();
  }
  if (!*imported) co_return std::unexpected(imported->error());
  co_return json::Value();
}

}  // namespace

void add_source_actions(router::ActionTable& table) {
  table.add<Action::create_source>(action_create_source);
  table.add<Action::save_source>(action_save_source);
  table.add<Action::delete_source>(action_delete_source);
  table.add<Action::get_source_token>(action_get_source_token);
  table.add<Action::rotate_source_token>(action_rotate_source_token);
  table.add<Action::authorize_secret>(action_authorize_secret);
}

}  // namespace vurn::app::actions
