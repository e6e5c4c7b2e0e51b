#pragma once
// Configuration revisions: every source, automation rule and credential has a
// revision in `configuration_revisions` (0 without a row) that a writer names
// when it changes the item; a different stored revision is a conflict. The
// connection-level operations run inside the calling job's transaction on
// the database thread; revisions only grow, by one per accepted change.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_revisions {

// Callers recognise every conflict by this prefix alone.
inline constexpr std::string_view kConfigurationConflictPrefix = "CONFIGURATION_CONFLICT: ";
inline constexpr const char* kConfigurationConflictText =
    "CONFIGURATION_CONFLICT: Configuration changed; reload before saving";
inline constexpr const char* kSettingsConflictText = "CONFIGURATION_CONFLICT: Settings changed; reload before saving";
inline constexpr const char* kRevisionExhaustedText = "Configuration revision exhausted";
inline constexpr std::uint64_t kMaxConfigurationRevision = 9223372036854775807ULL;  // 2^63 - 1

// Revision kinds.
inline constexpr std::string_view kSourceRevision = "source";
inline constexpr std::string_view kAutomationRuleRevision = "automation_rule";
inline constexpr std::string_view kCredentialRevision = "credential";

inline bool is_configuration_conflict(std::string_view text) { return text.starts_with(kConfigurationConflictPrefix); }

// The stored revision, 0 without a row.
[[nodiscard]] Result<std::uint64_t> configuration_revision(sqlite::Connection& connection, std::string_view kind,
                                                           std::string_view id);
// The stored revision; the conflict text when `expected` is given and differs.
[[nodiscard]] Result<std::uint64_t> check_configuration_revision(sqlite::Connection& connection, std::string_view kind,
                                                                 std::string_view id,
                                                                 std::optional<std::uint64_t> expected);
// Writes current + 1 and returns it; `current` is the revision the caller read
// in the same transaction. Refuses at kMaxConfigurationRevision.
[[nodiscard]] Result<std::uint64_t> store_configuration_revision(sqlite::Connection& connection, std::string_view kind,
                                                                 std::string_view id, std::uint64_t current);
// Check, then store.
[[nodiscard]] Result<void> bump_configuration_revision(sqlite::Connection& connection, std::string_view kind,
                                                       std::string_view id, std::optional<std::uint64_t> expected);

// Brings one mail source's credential binding up to date (raising its revision
// when the binding moved); given only with file configuration.
using MailBindingRefresh = std::function<Result<void>(sqlite::Connection&, std::string_view source_id)>;

// The body of verify_configuration_revision, in a transaction of its own. A
// refreshed binding stays committed even when the answer is a conflict.
[[nodiscard]] Result<void> verify_configuration_revision_body(sqlite::Connection& connection, std::string_view kind,
                                                              std::string_view id,
                                                              std::optional<std::uint64_t> expected,
                                                              const MailBindingRefresh& refresh_mail_binding);

// The check a request that names a configuration item runs: one job.
[[nodiscard]] boost::asio::awaitable<Result<void>> verify_configuration_revision(
    const Database& db, std::string kind, std::string id, std::optional<std::uint64_t> expected,
    MailBindingRefresh refresh_mail_binding = {});

}  // namespace vurn::storage::db_revisions
