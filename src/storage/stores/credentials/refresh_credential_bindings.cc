/*
 * Brings webhook token hashes and mail bindings into line with the current credential values in
 * one transaction. Unlike credential_state, it compares no revisions: the hash function is called
 * for each variable that a webhook source names. Given an operation id, it also records the
 * sources concerned as affected by that operation.
 */
#include "storage/stores/credentials/refresh_credential_bindings.h"

#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/database/database.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/sources/mail_binding.h"
#include "storage/stores/sources/webhook_token.h"

#include <memory>
#include <utility>

namespace vurn::storage::db_credentials {

Result<bool> refresh_credential_bindings_body(sqlite::Connection& connection, const ConfigStore& store,
                                              const std::optional<std::string>& operation_id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // DISTINCT makes sources that share a variable cost one lookup and one rehash.
  auto variables = sqlite::query_texts(
      connection,
      "SELECT DISTINCT json_extract(data,'$.config.token_env') FROM sources WHERE json_extract(data,'$.kind')='webhook' "
      "AND json_extract(data,'$.config.token_env') IS NOT NULL");
  if (!variables) return std::unexpected(variables.error());
  const Environment* env = store.environment().get();
  for (const std::string& variable : *variables) {
    // Without an environment each variable counts as unset, and the rehash still runs with no
    // value.
    const std::optional<std::string> value = env != nullptr ? env->get(variable) : std::nullopt;
    if (auto rehashed = db_sources::rehash_webhook_source_token(connection, variable, value); !rehashed) {
      return std::unexpected(rehashed.error());
    }
    // With no operation id, ?1 is NULL and the SELECT yields no rows, so the same statement then
    // writes nothing. Otherwise two sources sharing a variable give two rows, and rows already
    // recorded are kept by OR IGNORE.
    if (auto affected = connection.execute(
            "INSERT OR IGNORE INTO operation_resources(operation_id,kind,resource_id,relation) SELECT "
            "?1,'source',id,'affected' FROM sources WHERE json_extract(data,'$.kind')='webhook' AND "
            "json_extract(data,'$.config.token_env')=?2 AND ?1 IS NOT NULL",
            operation_id, variable);
        !affected) {
      return std::unexpected(affected.error());
    }
  }
  auto changed = db_sources::refresh_mail_bindings(connection, store, std::nullopt);
  if (!changed) return std::unexpected(changed.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  // The result speaks for the mail bindings only; rehashed webhook tokens do not make it true.
  return *changed;
}

boost::asio::awaitable<Result<bool>> refresh_credential_bindings(const Database& db,
                                                                 std::optional<std::string> operation_id) {
  std::shared_ptr<ConfigStore> store = db.config_store();
  if (!store) co_return fail(kManagedCredentialStorageUnavailableText);
  // The lambda holds its own reference to the store, so the body can use it whenever the database
  // runs it.
  auto body = [store, operation_id = std::move(operation_id)](sqlite::Connection& connection) {
    return refresh_credential_bindings_body(connection, *store, operation_id);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_credentials
