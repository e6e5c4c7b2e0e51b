#pragma once
// Bringing what the database derives from the environment back in step with
// it: the token digests of the webhook sources that name a token variable
// and the credential bindings of the mail sources, in one transaction. With
// an operation, every such webhook source is recorded as affected by it.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_credentials {

inline constexpr const char* kManagedCredentialStorageUnavailableText = "Managed credential storage unavailable";

// The job body; true when a mail source's binding changed.
[[nodiscard]] Result<bool> refresh_credential_bindings_body(sqlite::Connection& connection, const ConfigStore& store,
                                                            const std::optional<std::string>& operation_id);

// Refused before any job without file configuration.
[[nodiscard]] boost::asio::awaitable<Result<bool>> refresh_credential_bindings(const Database& db,
                                                                               std::optional<std::string> operation_id);

}  // namespace vurn::storage::db_credentials
