#pragma once
// Closing mail set-ups that a stop, a cancelled request or a failure left
// open: at start-up, drafts of the format before attempts get an
// "interrupted" attempt, every attempt still "staging" or "testing" becomes
// "interrupted" and one credential clean-up step runs; and the release of one
// attempt, which the set-up workflow sends whatever its end.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_mail_setup {

inline constexpr const char* kLegacyDraftRepairText = "Legacy mail draft requires repair";
inline constexpr const char* kSetupIdUnavailableText = "Random source unavailable for a mail setup identity";
inline constexpr std::string_view kSetupRecoveryPending = "MAIL_SETUP_RECOVERY_PENDING; detail=redacted";

// A new attempt id (a UUID v4 text), none when no random bytes are to be had.
using SetupIdSource = std::function<std::optional<std::string>()>;

// Job bodies; `store` is null without file configuration.
[[nodiscard]] Result<void> repair_legacy_mail_drafts_body(sqlite::Connection& connection, const ConfigStore* store,
                                                          const SetupIdSource& new_id, std::int64_t now_ms);
[[nodiscard]] Result<void> interrupt_unfinished_mail_setups_body(sqlite::Connection& connection);
// The release without the job frame's checks: interrupts the attempt
// statement by statement and, with file configuration, runs one clean-up
// step; false when the interruption failed (the fence then stays as it is).
bool release_mail_setup_attempt_body(sqlite::Connection& connection, ConfigStore* store, std::string_view id);

[[nodiscard]] boost::asio::awaitable<Result<void>> repair_legacy_mail_drafts(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<void>> interrupt_unfinished_mail_setups(const Database& db);
// The three steps in turn; a failed clean-up is only logged.
[[nodiscard]] boost::asio::awaitable<Result<void>> recover_mail_setup(const Database& db);
// Sent without a reply channel; dropped unrun when the database has stopped.
void release_mail_setup_attempt(const Database& db, std::string id);

}  // namespace vurn::storage::db_mail_setup
