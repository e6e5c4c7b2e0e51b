#include "storage/stores/settings/credential_write.h"

#include "storage/config/config_store.h"
#include "storage/config/credential_variable.h"
#include "storage/stores/credentials/stored_settings_fingerprint.h"
#include "storage/stores/settings/effective.h"
#include "storage/stores/settings/revision.h"
#include "storage/stores/sources/mail_binding.h"

namespace vurn::storage::db_settings {

Result<db_credentials::SecretState> finish_credential_write(ConfigStore& store, sqlite::Connection& connection,
                                                            sqlite::Transaction& transaction, std::string_view name,
                                                            const std::optional<std::string>& value,
                                                            std::string_view variable,
                                                            const std::optional<domain::model::Settings>& settings) {
  auto state = db_credentials::credential_state(connection, store, name, value.value_or(""), kEnvFileOrigin);
  if (!state) return state;
  auto changed = db_sources::refresh_mail_bindings(connection, store, std::nullopt,
                                                   db_sources::PendingCredential{std::string(variable), value});
  if (!changed) return std::unexpected(changed.error());
  auto revision = read_settings_revision(connection);
  if (!revision) return std::unexpected(revision.error());
  if (settings) {
    revision = advance_settings_revision(connection, *revision);
    if (!revision) return std::unexpected(revision.error());
    const std::string fingerprint = effective_settings_fingerprint(*settings, &store);
    if (auto stored = db_credentials::store_settings_fingerprint(connection, fingerprint); !stored) {
      return std::unexpected(stored.error());
    }
    if (auto saved = store.save_settings(*settings, false); !saved) return std::unexpected(saved.error());
  }
  if (auto committed = transaction.commit(); !committed) return std::unexpected(committed.error());
  state->settings_revision = *revision;
  state->mail_changed = *changed;
  return state;
}

}  // namespace vurn::storage::db_settings
