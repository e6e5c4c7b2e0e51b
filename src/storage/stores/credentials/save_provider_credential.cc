/*
 * Stores, replaces or removes one provider credential across SQLite, the environment document and,
 * when settings come along, config.toml. The coroutine refuses unknown names, a missing store and
 * invalid values, then hands the body to the database as a job. The body checks the slot and its
 * revision, stages the document, snapshots the configuration and passes the transaction to
 * finish_credential_write. Success commits the staged document; failure there rolls back and
 * restores the files.
 */
#include "storage/stores/credentials/save_provider_credential.h"

#include <utility>

#include "domain/text/utf8.h"
#include "platform/utf8_scan.h"
#include "storage/config/config_store.h"
#include "storage/config/credential_variable.h"
#include "storage/config/environment.h"
#include "storage/config/settings_overrides.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/credentials/provider_credential_kind.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/settings/credential_write.h"
#include "storage/stores/settings/revision.h"

namespace vurn::storage::db_credentials {

namespace {

// Puts both files back after the transaction ended without commit; a store
// that cannot be put back is no longer used until the service restarts.
void restore_files(ConfigStore& store, const std::optional<ConfigRestorePoint>& point, StagedEnvWrite& staged) {
  // Both restores are tried even if the first fails, so one bad file does not leave the other
  // changed. Without a point the save carried no settings, and only the document is put back.
  bool restored = true;
  if (point && !store.restore(*point)) restored = false;
  if (!staged.rollback()) restored = false;
  if (!restored) store.mark_out_of_sync();
}

}  // namespace

Result<void> check_provider_credential_value(std::string_view value) {
  if (value.size() > kMaxProviderCredentialBytes) return fail(kInvalidProviderCredentialText);
  for (std::size_t at = 0; at < value.size();) {
    // Decoded characters are tested, not bytes: U+00C0 is stored as C3 80, and a bytewise test
    // would take its second byte for a control character.
    const domain::text::DecodedChar c = domain::text::decode_at(value, at);
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return fail(kInvalidProviderCredentialText);
    at += c.length;
  }
  return {};
}

Result<SecretState> save_provider_credential_body(sqlite::Connection& connection, ConfigStore& store,
                                                  const CredentialSave& save) {
  auto variable = provider_credential_kind(save.name);
  if (!variable) return std::unexpected(variable.error());
  const std::optional<std::string_view> origin_variable = storage::key_origin_variable(save.name);
  if (!store.environment()) return fail(kManagedProviderStorageUnavailableText);
  Environment& env = *store.environment();

  // The environment document and config.toml follow the commit, so it must be final.
  auto tx = sqlite::Transaction::begin_final(connection);
  if (!tx) return std::unexpected(tx.error());
  auto slot = credential_slot_state(connection, store, save.name);
  if (!slot) return std::unexpected(slot.error());
  auto current = db_revisions::configuration_revision(connection, db_revisions::kCredentialRevision, save.name);
  if (!current) return std::unexpected(current.error());
  // Without an expected revision the save is unconditional. The comparison comes before anything
  // is staged, so a conflict leaves both files untouched.
  if (save.expected_revision && *save.expected_revision != *current) {
    return fail(db_revisions::kConfigurationConflictText);
  }
  if (slot->first.origin == kProcessEnvOrigin) return fail(kLaunchEnvironmentCredentialText);
  // A blank value is not a removal, which is an absent value: the slot's present state goes back
  // with the current settings revision, and no file is staged.
  if (save.value && platform::is_blank(*save.value)) {
    auto revision = db_settings::read_settings_revision(connection);
    if (!revision) return std::unexpected(revision.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    SecretState state = slot->first;
    state.settings_revision = *revision;
    return state;
  }

  // Left empty, the origin variable is not touched; an entry without a value stands for its
  // removal, and one with a value sets it.
  std::optional<EnvSecondVariable> second;
  if (origin_variable && save.origin.kind != OriginBinding::Kind::keep) {
    second = EnvSecondVariable{std::string(*origin_variable), std::nullopt};
    if (save.origin.kind == OriginBinding::Kind::set) second->value = save.origin.origin;
  }
  auto staged = env.write_env_credential(*variable, slot->second, save.value.value_or(std::string()), second);
  if (!staged) return std::unexpected(staged.error());
  std::optional<ConfigRestorePoint> point;
  if (save.settings) {
    // Taken before finish_credential_write receives the settings, because restore_files needs the
    // earlier configuration.
    auto taken = store.snapshot();
    if (!taken) return std::unexpected(taken.error());  // dropping the staged write restores the document
    point = std::move(*taken);
  }
  auto finished = db_settings::finish_credential_write(store, connection, *tx, save.name, save.value, *variable,
                                                       save.settings);
  if (!finished) {
    tx->rollback();
    restore_files(store, point, *staged);
    return std::unexpected(finished.error());
  }
  staged->commit();
  return finished;
}

boost::asio::awaitable<Result<SecretState>> save_provider_credential(const Database& db, CredentialSave save) {
  if (!provider_credential_kind(save.name)) co_return fail(kUnknownProviderCredentialText);
  std::shared_ptr<ConfigStore> store = db.config_store();
  if (!store) co_return fail(kManagedProviderStorageUnavailableText);
  if (save.value) {
    if (auto valid = check_provider_credential_value(*save.value); !valid) co_return std::unexpected(valid.error());
  }
  // The job holds its own share of the store and owns the save, so neither depends on the caller
  // while the body runs.
  auto body = [store = std::move(store), save = std::move(save)](sqlite::Connection& connection) {
    return save_provider_credential_body(connection, *store, save);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_credentials
