#include "storage/stores/sources/save_source.h"

#include "domain/json/record.h"
#include "domain/model/credential_mode.h"
#include "domain/notification_policy/notification_source.h"
#include "domain/operation/fingerprint.h"
#include "storage/config/config_change.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/config/source_credentials.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/mail_binding.h"
#include "storage/stores/sources/pending_jobs.h"
#include "storage/stores/sources/source_change.h"
#include "storage/stores/sources/source_revision.h"
#include "storage/stores/sources/token_hash.h"
#include "storage/stores/sources/variable_token.h"
#include "storage/stores/sources/webhook_token.h"

#include <utility>
#include <vector>

namespace vurn::storage::db_sources {

namespace json = domain::json;
using domain::model::Source;

namespace {

constexpr const char* kEnvironmentUnavailableText = "环境配置不可用";
constexpr const char* kInvalidConfigurationText = "Invalid configuration";

const std::string* text_member(const json::Value& config, std::string_view key) {
  const json::Value* v = config.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

std::optional<std::string> token_variable(const Source& source) {
  const std::string* name = text_member(source.config, "token_env");
  return name != nullptr ? std::optional<std::string>(*name) : std::nullopt;
}

bool reference_mode(const Source& source) {
  return domain::model::credential_mode_at(source.config, "token_mode") == domain::model::CredentialMode::reference;
}

// Rolls a staged environment write back unless it was committed; a rollback
// that fails leaves the document out of step, so the store is marked.
class EnvWriteUndo {
 public:
  explicit EnvWriteUndo(ConfigStore& store) : store_(store) {}
  EnvWriteUndo(const EnvWriteUndo&) = delete;
  EnvWriteUndo& operator=(const EnvWriteUndo&) = delete;
  ~EnvWriteUndo() {
    if (write_ && write_->staged() && !write_->rollback()) store_.mark_out_of_sync();
  }
  void hold(StagedEnvWrite write) { write_.emplace(std::move(write)); }
  void commit() {
    if (write_) write_->commit();
  }

 private:
  ConfigStore& store_;
  std::optional<StagedEnvWrite> write_;
};

}  // namespace

bool token_hash_needs_update(const std::optional<std::string>& token_env, bool reference, const Source& stored) {
  if (!stored.config.is_object()) return token_env.has_value() || reference;
  const std::string* stored_env = text_member(stored.config, "token_env");
  if (stored_env == nullptr) {
    if (token_env) return true;
  } else if (!token_env || *token_env != *stored_env) {
    return true;
  }
  return reference_mode(stored) != reference;
}

Result<PreparedSourceSave> prepare_source_save(const ConfigStore* store, Source source,
                                               std::optional<std::string> token, SourceSaveContext context) {
  if (auto valid = domain::notification_policy::validate_notification_source_config(source); !valid) {
    return std::unexpected(valid.error());
  }
  source.sensitivity = "normal";
  PreparedSourceSave save{std::move(source), std::move(token), false, std::move(context)};
  if (store == nullptr) return save;
  std::vector<Source> one{std::move(save.source)};
  normalize_source_credentials(one);
  save.source = std::move(one.front());
  const Environment* env = store->environment().get();
  const auto variable = token_variable(save.source);
  if (reference_mode(save.source)) {
    if (save.token) {
      if (!variable) return fail(kTokenReferenceMissingText);
      auto current = env != nullptr ? variable_token(*env, *variable, save.source.id) : std::nullopt;
      if (!current || *current != *save.token) return fail(kTokenFromReferenceText);
    }
    save.reference = true;
  } else if (save.token) {
    if (variable && env != nullptr && env->origin(*variable) == "process_env") return fail(kTokenFromLaunchText);
    if (!save.source.config.is_null() && !save.source.config.is_object()) return fail(kInvalidConfigurationText);
    save.source.config.set("token_env", json::Value(source_token_variable(save.source.id)));
  }
  return save;
}

Result<Source> save_configured_source_body(sqlite::Connection& connection, ConfigStore& store,
                                           PreparedSourceSave save, std::int64_t now_ms) {
  Source& source = save.source;
  const auto& operation_id = save.context.operation_id;
  const auto& expected = save.context.expected_revision;
  // Recorded before the transaction, so that it outlives a failed save.
  if (auto intent = db_operations::record_operation_resource(connection, operation_id, "source", source.id, "intent");
      !intent) {
    return std::unexpected(intent.error());
  }
  auto change = ConfigChange::begin(connection, store);
  if (!change) return std::unexpected(change.error());
  if (auto refreshed = refresh_mail_bindings(connection, store, source.id); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  if (auto checked =
          db_revisions::check_configuration_revision(connection, db_revisions::kSourceRevision, source.id, expected);
      !checked) {
    // The refreshed binding stays.
    if (auto committed = change->commit(); !committed) return std::unexpected(committed.error());
    return std::unexpected(checked.error());
  }
  auto stored = find_source(connection, source.id);
  if (!stored) return std::unexpected(stored.error());

  Environment* env = store.environment().get();
  const auto variable = token_variable(source);
  const auto variable_value =
      variable && env != nullptr ? variable_token(*env, *variable, source.id) : std::optional<std::string>();
  const bool needs = *stored && token_hash_needs_update(variable, save.reference, **stored);
  const bool replace = save.token || save.reference || variable_value || needs;
  const std::optional<std::string>& text = save.token ? save.token : variable_value;
  const std::optional<std::string> hash = text ? token_hash(*text) : std::nullopt;
  if (hash) {
    source.token_hint = token_hint(*text);
    if (auto free = check_token_hash_free(connection, *hash, source.id); !free) return std::unexpected(free.error());
  } else if (replace) {
    source.token_hint.reset();
  }
  const std::optional<std::string> settled_hash =
      replace ? std::optional<std::string>(hash.value_or("")) : std::nullopt;
  if (auto settled = load_source_for_update(connection, source, settled_hash, expected); !settled) {
    return std::unexpected(settled.error());
  }
  if (auto written = connection.execute(
          "INSERT INTO sources(id,token_hash,data) VALUES(?1,?2,?3) ON CONFLICT(id) DO UPDATE SET token_hash=CASE "
          "WHEN ?4 THEN excluded.token_hash ELSE COALESCE(excluded.token_hash,sources.token_hash) END,data=excluded.data",
          source.id, hash, json::to_text(source), replace);
      !written) {
    return std::unexpected(written.error());
  }
  if (auto refreshed = refresh_pending_jobs_for_source(connection, *stored, source, now_ms); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  if (auto bound = store_mail_binding_fingerprint(connection, store, source); !bound) {
    return std::unexpected(bound.error());
  }
  if (auto off = stop_disabled_source_work(connection, source, now_ms); !off) return std::unexpected(off.error());
  if (auto result = db_operations::record_operation_resource(connection, operation_id, "source", source.id, "result");
      !result) {
    return std::unexpected(result.error());
  }

  // The files, last; each is undone when the job does not commit.
  EnvWriteUndo env_write(store);
  if (save.token && !save.reference) {
    if (env == nullptr) return fail(kEnvironmentUnavailableText);
    auto written = env->write_env_credential(*variable, env->document_value(*variable), *save.token);
    if (!written) return std::unexpected(written.error());
    env_write.hold(std::move(*written));
  }
  if (auto saved = store.save_source(source); !saved) return std::unexpected(saved.error());
  if (hash && !save.reference && replace) {
    auto point = store.set_source_token_hash(source.id, *hash);
    if (!point) return std::unexpected(point.error());
    change->undo_security_with(std::move(*point));
  }
  if (auto committed = change->commit(); !committed) return std::unexpected(committed.error());
  env_write.commit();
  return source;
}

Result<Source> save_database_source_body(sqlite::Connection& connection, PreparedSourceSave save,
                                         std::int64_t now_ms) {
  Source& source = save.source;
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto stored = find_source(connection, source.id);
  if (!stored) return std::unexpected(stored.error());
  // Hashed as given, blank or not: nothing here reads a variable.
  const std::optional<std::string> hash =
      save.token ? std::optional<std::string>(domain::operation::sha256_hex(*save.token)) : std::nullopt;
  if (hash) {
    if (auto free = check_token_hash_free(connection, *hash, source.id); !free) return std::unexpected(free.error());
  }
  if (auto settled = load_source_for_update(connection, source, hash, save.context.expected_revision); !settled) {
    return std::unexpected(settled.error());
  }
  if (auto refreshed = refresh_pending_jobs_for_source(connection, *stored, source, now_ms); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  if (auto written = connection.execute(
          "INSERT INTO sources(id,token_hash,data) VALUES(?1,?2,?3) ON CONFLICT(id) DO UPDATE SET "
          "token_hash=COALESCE(excluded.token_hash,sources.token_hash),data=excluded.data",
          source.id, hash, json::to_text(source));
      !written) {
    return std::unexpected(written.error());
  }
  if (auto off = stop_disabled_source_work(connection, source, now_ms); !off) return std::unexpected(off.error());
  if (auto result = db_operations::record_operation_resource(connection, save.context.operation_id, "source",
                                                             source.id, "result");
      !result) {
    return std::unexpected(result.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return source;
}

boost::asio::awaitable<Result<Source>> save_source(const Database& db, Source source, std::optional<std::string> token,
                                                   SourceSaveContext context) {
  std::shared_ptr<ConfigStore> store = db.config_store();
  auto prepared = prepare_source_save(store.get(), std::move(source), std::move(token), std::move(context));
  if (!prepared) co_return std::unexpected(prepared.error());
  if (store) {
    auto body = [save = std::move(*prepared), store](sqlite::Connection& connection) {
      return save_configured_source_body(connection, *store, save, connection.clock().now_ms());
    };
    co_return co_await db.call(std::move(body));
  }
  auto body = [save = std::move(*prepared)](sqlite::Connection& connection) {
    return save_database_source_body(connection, save, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_sources
