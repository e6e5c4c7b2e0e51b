#pragma once
// The settings store's side of a credential write: the credential's new
// state and revision, the mail bindings, and (when the write changed the
// settings) the settings revision, fingerprint and config.toml; then the
// caller's transaction is committed. Runs inside the credential writer's job
// on the database thread, after the environment document was staged.

#include <optional>
#include <string_view>

#include "domain/error.h"
#include "domain/model/settings.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/credentials/provider_credential_states.h"

namespace vurn::storage {
class ConfigStore;
}

namespace vurn::storage::db_settings {

// `value` is the value just staged for `variable` (none when removed). The
// answer carries the settings revision (advanced when settings were given)
// and whether a mail binding changed. A failure leaves the transaction to
// the caller (dropped: rolled back); config.toml is not put back here.
[[nodiscard]] Result<db_credentials::SecretState> finish_credential_write(
    ConfigStore& store, sqlite::Connection& connection, sqlite::Transaction& transaction, std::string_view name,
    const std::optional<std::string>& value, std::string_view variable,
    const std::optional<domain::model::Settings>& settings);

}  // namespace vurn::storage::db_settings
