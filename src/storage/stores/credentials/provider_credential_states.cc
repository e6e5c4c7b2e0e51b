/*
 * Reports credential states and records observed changes on the way. Both kinds of query end in
 * credential_state, which fingerprints the value and origin, updates the revision and rehashes
 * webhook tokens when the revision moved. The two body functions open and commit their own
 * transaction, while credential_state and credential_slot_state rely on the caller's. The
 * awaitable functions check for a configuration store first and then run a body through
 * Database::call.
 */
#include "storage/stores/credentials/provider_credential_states.h"

#include "domain/operation/fingerprint.h"
#include "platform/utf8_scan.h"
#include "storage/config/config_store.h"
#include "storage/config/credential_variable.h"
#include "storage/config/environment.h"
#include "storage/config/minimax_key_origin.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/credentials/provider_credential_kind.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/mail_binding.h"
#include "storage/stores/sources/webhook_token.h"

namespace vurn::storage::db_credentials {

namespace json = domain::json;

namespace {

// An absent text becomes JSON null, so an unset value and an empty one give different fingerprint
// input.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

Result<SecretState> credential_state(sqlite::Connection& connection, const ConfigStore& store, std::string_view name,
                                     const std::optional<std::string>& value,
                                     std::optional<std::string_view> origin) {
  std::optional<std::string> origin_text;
  if (origin) origin_text = std::string(*origin);
  // The origin is part of the input, so the same value moving from the environment file to the
  // process environment counts as a change. Only the fingerprint, not the value, is passed on to
  // the revision update.
  const std::string fingerprint = domain::operation::config_fingerprint(
      "credential.v1", json::Value(json::Array{json::Value(store.revision_key()), text_or_null(origin_text),
                                               text_or_null(value)}));
  // The old revision must be read before the update below, because comparing the two numbers is
  // how a change is noticed.
  auto old_revision = db_revisions::configuration_revision(connection, db_revisions::kCredentialRevision, name);
  if (!old_revision) return std::unexpected(old_revision.error());
  auto new_revision =
      db_sources::update_configuration_fingerprint(connection, db_revisions::kCredentialRevision, name, fingerprint);
  if (!new_revision) return std::unexpected(new_revision.error());
  // The token hashes are touched only when the revision moved. Both writes belong to the caller's
  // transaction: if the rehash fails, the caller must not commit, or the new revision would be
  // kept and the next read would see no change to act on.
  if (*new_revision != *old_revision) {
    auto variable = provider_credential_kind(name);
    if (!variable) return std::unexpected(variable.error());
    if (auto rehashed = db_sources::rehash_webhook_source_token(connection, *variable, value); !rehashed) {
      return std::unexpected(rehashed.error());
    }
  }
  SecretState state;
  state.configured = value && !platform::is_blank(*value);
  // The process environment is reported even for a blank value: a blank process variable gives
  // configured=false with "process_env", while a blank value from the file gives "missing".
  if (origin == kProcessEnvOrigin) {
    state.origin = std::string(kProcessEnvOrigin);
  } else if (state.configured) {
    state.origin = std::string(kEnvFileOrigin);
  } else {
    state.origin = "missing";
  }
  state.revision = *new_revision;
  return state;
}

// The second half of the pair is the credential itself. provider_credential_states_body puts only
// the first half into its answer, and other callers must likewise keep the value out of serialized
// output.
Result<std::pair<SecretState, std::optional<std::string>>> credential_slot_state(sqlite::Connection& connection,
                                                                                 const ConfigStore& store,
                                                                                 std::string_view name) {
  auto variable = provider_credential_kind(name);
  if (!variable) return fail(kUnknownProviderCredentialText);
  if (!store.environment()) return fail(kManagedProviderStorageUnavailableText);
  CredentialVariable found = lookup_credential_variable(*store.environment(), *variable);
  auto state = credential_state(connection, store, name, found.value, found.origin);
  if (!state) return std::unexpected(state.error());
  return std::pair{std::move(*state), std::move(found.value)};
}

Result<json::Value> provider_credential_states_body(sqlite::Connection& connection, const ConfigStore& store) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // Mail bindings are refreshed inside the same transaction as the slot states, so a failure in a
  // later slot returns before the commit that would keep them.
  auto changed = db_sources::refresh_mail_bindings(connection, store, std::nullopt);
  if (!changed) return std::unexpected(changed.error());
  json::Object states;
  states.insert_or_assign("_mail_changed", json::Value(*changed));
  for (std::string_view slot : kProviderCredentialSlots) {
    auto state = credential_slot_state(connection, store, slot);
    if (!state) return std::unexpected(state.error());
    states.insert_or_assign(std::string(slot), json::to_value(state->first));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return json::Value(std::move(states));
}

boost::asio::awaitable<Result<json::Value>> provider_credential_states(const Database& db) {
  std::shared_ptr<ConfigStore> store = db.config_store();
  if (!store) co_return fail(kManagedProviderStorageUnavailableText);
  // The lambda shares ownership of the store, which keeps it alive until the body has run.
  auto body = [store = std::move(store)](sqlite::Connection& connection) {
    return provider_credential_states_body(connection, *store);
  };
  co_return co_await db.call(std::move(body));
}

Result<json::Value> minimax_site_credential_state_body(sqlite::Connection& connection, const ConfigStore& store,
                                                       std::string_view endpoint, std::string_view name) {
  if (!store.environment()) return fail(kManagedProviderStorageUnavailableText);
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // The value and origin come from the endpoint, while `name` only selects the revision they are
  // recorded under. The caller must pass the name that belongs to this endpoint.
  auto key = minimax_key_origin(*store.environment(), endpoint);
  if (!key) return std::unexpected(key.error());
  auto state = credential_state(connection, store, name, key->value, key->origin);
  if (!state) return std::unexpected(state.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  // This runs after the commit, so an error here still leaves the recorded revision in place.
  auto destination = minimax_endpoint_origin(endpoint);
  if (!destination) return std::unexpected(destination.error());
  // SecretState is serialized through its Record as an object, which as_object() relies on. An
  // unset settings_revision is left out of it.
  json::Value answer = json::to_value(*state);
  answer.as_object().insert_or_assign("destination_origin", json::Value(std::move(*destination)));
  return answer;
}

boost::asio::awaitable<Result<json::Value>> minimax_site_credential_state(const Database& db, std::string endpoint,
                                                                          std::string name) {
  std::shared_ptr<ConfigStore> store = db.config_store();
  if (!store) co_return fail(kManagedProviderStorageUnavailableText);
  auto body = [store = std::move(store), endpoint = std::move(endpoint),
               name = std::move(name)](sqlite::Connection& connection) {
    return minimax_site_credential_state_body(connection, *store, endpoint, name);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_credentials
