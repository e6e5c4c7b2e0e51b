#pragma once
// The mail passwords the service stored under variables of its own making
// ("VURN_MAIL_" + credential id + "_PASSWORD" in the environment document),
// registered in `mail_owned_credentials` with a keyed fingerprint of the
// value, and their clean-up: a variable that no source, draft, open attempt
// or running mail operation needs any more is removed, but only while it
// still holds the value the service wrote.

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_mail_setup {

inline constexpr std::string_view kOwnedCredentialLabel = "owned.mail.credential.v1";
inline constexpr std::string_view kCleanupCursorKey = "mail_cleanup_cursor";
inline constexpr std::size_t kCleanupBatch = 64;
inline constexpr const char* kCleanupNeedsHealthyConfigText = "Credential cleanup requires healthy configuration";
inline constexpr std::string_view kCredentialCleanupPending = "MAIL_CREDENTIAL_CLEANUP_PENDING; detail=redacted";

// Keyed with the installation's revision key; the value itself is never kept.
std::string owned_credential_fingerprint(const ConfigStore& store, std::string_view variable, std::string_view value);

// Whether `credential_id` belongs to `source_id`: the id itself, or the id,
// "-" and a UUID text.
bool credential_id_of_source(std::string_view credential_id, std::string_view source_id);

// Registers (or refreshes) the credential a stored mail source uses now when
// the service owns it: a managed mail source whose credential id belongs to
// it and whose `secret_env` is that credential's variable, set in the
// environment document. Every other source is a silent success; only the
// database's errors are answered. In the caller's transaction.
[[nodiscard]] Result<void> record_owned_mail_credential(sqlite::Connection& connection, const ConfigStore& store,
                                                        const domain::model::Source& source, std::int64_t now_ms);

// One clean-up step over at most 64 owned credentials after the stored
// cursor (wrapping around once); the number of variables removed. Runs
// outside a transaction and commits its own short ones; holds the usage
// registry's lock throughout.
[[nodiscard]] Result<std::size_t> collect_mail_credentials_batch(sqlite::Connection& connection, ConfigStore& store);

// One step as a job; 0 at once without file configuration.
[[nodiscard]] boost::asio::awaitable<Result<std::size_t>> collect_unused_mail_credentials(const Database& db);

// What a round of clean-up steps did.
struct CredentialCleanup {
  std::size_t removed = 0;
  // Variables nothing refers to any more that stayed owned only because a
  // mail operation used them at the time.
  std::vector<std::string> in_use;
};

// Steps until every owned credential has been taken up once, wherever the
// cursor stood; for a change that has just let a credential go (a save, a
// deleted source, a discarded draft).
[[nodiscard]] Result<CredentialCleanup> collect_mail_credentials_round(sqlite::Connection& connection,
                                                                      ConfigStore& store);

// The round as a job; nothing at once without file configuration.
[[nodiscard]] boost::asio::awaitable<Result<CredentialCleanup>> collect_unused_mail_credentials_round(
    const Database& db);

}  // namespace vurn::storage::db_mail_setup
