#include "storage/stores/sources/reconcile.h"

#include "domain/json/record.h"
#include "domain/model/credential_mode.h"
#include "domain/model/source.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/database/database.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/delete_rows.h"
#include "storage/stores/sources/mail_binding.h"
#include "storage/stores/sources/pending_jobs.h"
#include "storage/stores/sources/source_change.h"
#include "storage/stores/sources/source_revision.h"
#include "storage/stores/sources/token_hash.h"
#include "storage/stores/sources/variable_token.h"
#include "storage/stores/sources/webhook_token.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vurn::storage::db_sources {

namespace json = domain::json;
using domain::model::Source;

namespace {

// The token hash the files give a listed source: its variable's value when
// the variable is set, none in reference mode, else security.json's.
std::optional<std::string> configured_token_hash(const Source& source, const Environment* env,
                                                 const std::map<std::string, std::string>& security) {
  const json::Value* variable = source.config.find("token_env");
  if (variable != nullptr && variable->is_string() && env != nullptr) {
    if (auto value = variable_token(*env, variable->as_string(), source.id)) return token_hash(*value);
  }
  if (domain::model::credential_mode_at(source.config, "token_mode") == domain::model::CredentialMode::reference) {
    return std::nullopt;
  }
  auto kept = security.find(source.id);
  if (kept == security.end()) return std::nullopt;
  return kept->second;
}

Result<void> write_listed_source(sqlite::Connection& connection, ConfigStore& store, Source source,
                                 const std::map<std::string, std::string>& security, std::int64_t now_ms) {
  auto stored = find_source(connection, source.id);
  if (!stored) return std::unexpected(stored.error());
  const auto hash = configured_token_hash(source, store.environment().get(), security);
  if (hash) {
    if (auto free = check_token_hash_free(connection, *hash, source.id); !free) return free;
  }
  if (auto settled = load_source_for_update(connection, source, hash.value_or(""), std::nullopt); !settled) {
    return std::unexpected(settled.error());
  }
  if (auto written = connection.execute(
          "INSERT INTO sources(id,token_hash,data) VALUES(?1,?2,?3) ON CONFLICT(id) DO UPDATE SET "
          "token_hash=excluded.token_hash,data=excluded.data",
          source.id, hash, json::to_text(source));
      !written) {
    return std::unexpected(written.error());
  }
  if (auto refreshed = refresh_pending_jobs_for_source(connection, *stored, source, now_ms); !refreshed) {
    return refreshed;
  }
  if (auto bound = store_mail_binding_fingerprint(connection, store, source); !bound) return bound;
  return stop_disabled_source_work(connection, source, now_ms);
}

}  // namespace

bool is_service_defined_source(std::string_view id) {
  using namespace domain::model;
  return id == kLocalUiSourceId || id == kEnvClientSourceId || id == kMailEnvSourceId || id == kCodexHookSourceId;
}

Result<void> reconcile_sources_body(sqlite::Connection& connection, ConfigStore& store, std::int64_t now_ms) {
  auto snapshot = store.snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());
  const std::vector<Source>& listed = snapshot->document.sources;
  auto security = store.security();
  if (!security) return std::unexpected(security.error());

  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto ids = sqlite::query_texts(connection, "SELECT id FROM sources");
  if (!ids) return std::unexpected(ids.error());
  if (auto refreshed = refresh_mail_bindings(connection, store, std::nullopt); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  for (const std::string& id : *ids) {
    if (is_service_defined_source(id) || std::ranges::any_of(listed, [&](const Source& s) { return s.id == id; })) {
      continue;
    }
    if (auto bumped =
            db_revisions::bump_configuration_revision(connection, db_revisions::kSourceRevision, id, std::nullopt);
        !bumped) {
      return bumped;
    }
    if (auto deleted = delete_source_rows(connection, id, now_ms); !deleted) return deleted;
  }
  for (const Source& source : listed) {
    if (auto written = write_listed_source(connection, store, source, *security, now_ms); !written) return written;
  }
  return tx->commit();
}

boost::asio::awaitable<Result<void>> reconcile_sources(const Database& db, std::shared_ptr<ConfigStore> store) {
  if (!store) co_return fail(kConfigUnavailableText);
  auto body = [store = std::move(store)](sqlite::Connection& connection) {
    return reconcile_sources_body(connection, *store, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_sources
