#pragma once
// Mail set-up attempts and drafts. A change of a mail source's connection
// never edits the live source: it is staged as an attempt (a row of
// `mail_setup_attempts` naming the variable of its password), published as
// the source's one draft (meta "mail_draft:" + source id) for its connection
// test, and then activated (activation.h) or closed as "failed" or
// "interrupted". Only "staging" and "testing" are open states; the newest
// attempt of a source is its row with the largest `sequence`.

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_mail_setup {

inline constexpr std::string_view kDraftKeyPrefix = "mail_draft:";
inline constexpr std::string_view kLogTarget = "vurn_desktop_lib::storage::db::mail_drafts";

inline constexpr const char* kCredentialReferenceMissingText = "Mail credential reference missing";
inline constexpr const char* kManagedIdentityMissingText = "Managed credential identity missing";
inline constexpr const char* kInvalidOwnershipText = "Invalid setup credential ownership";
inline constexpr const char* kCredentialExistsText = "Setup credential already exists; not overwritten";
inline constexpr const char* kInvalidSetupIdentityText = "Invalid mail setup identity";

inline std::string draft_key(std::string_view source_id) { return std::string(kDraftKeyPrefix) + std::string(source_id); }

// What staging and discarding take from the control request: the operation
// it runs as and the revision it expects for ("source", source id).
struct SetupRequest {
  std::optional<std::string> operation_id;
  std::optional<std::uint64_t> expected_revision;
};

// A new password the service stores for the draft: `name` is "mail:" and
// the draft's credential id.
struct ManagedCredential {
  std::string name;
  std::string secret;
};

// Store step at every open: creates both tables of the set-up store and adds
// the two flag columns to a table of an older version.
[[nodiscard]] Result<void> migrate_mail_setup_attempts(sqlite::Connection& connection);

// Changes an open attempt's state and mirrors it into the draft it owns, in
// the caller's transaction or statement by statement; whether the source's
// draft belongs to the attempt (also when nothing changed).
[[nodiscard]] Result<bool> set_setup_attempt_state(sqlite::Connection& connection, std::string_view id,
                                                   std::string_view state);

// Deletes the draft of one source, in the caller's transaction.
[[nodiscard]] Result<void> delete_meta_key(sqlite::Connection& connection, std::string_view source_id);

// Job bodies (each opens its own transaction).
[[nodiscard]] Result<void> stage_mail_setup_attempt_body(sqlite::Connection& connection, ConfigStore* store,
                                                         std::string_view source_id, std::string_view setup_id,
                                                         const domain::json::Value& config,
                                                         const std::optional<ManagedCredential>& managed,
                                                         const SetupRequest& request, std::int64_t now_ms);
[[nodiscard]] Result<bool> publish_mail_setup_for_test_body(sqlite::Connection& connection,
                                                            const domain::model::Source& source,
                                                            std::string_view setup_id);
// Refuses a setup id that is not a UUID text before any statement.
[[nodiscard]] Result<void> discard_mail_draft_body(sqlite::Connection& connection, std::string_view setup_id,
                                                   const std::optional<std::string>& operation_id);
[[nodiscard]] Result<std::vector<domain::json::Value>> list_mail_drafts_body(sqlite::Connection& connection);

// One job each.
[[nodiscard]] boost::asio::awaitable<Result<void>> stage_mail_setup_attempt(const Database& db, std::string source_id,
                                                                            std::string setup_id,
                                                                            domain::json::Value config,
                                                                            std::optional<ManagedCredential> managed,
                                                                            SetupRequest request);
// True when the draft now holds `source` for this attempt; false when the
// attempt was not in "staging", was discarded, is unknown or is not the
// newest of its source.
[[nodiscard]] boost::asio::awaitable<Result<bool>> publish_mail_setup_for_test(const Database& db,
                                                                               domain::model::Source source,
                                                                               std::string setup_id);
[[nodiscard]] boost::asio::awaitable<Result<bool>> set_mail_setup_attempt_state(const Database& db, std::string id,
                                                                                std::string state);
[[nodiscard]] boost::asio::awaitable<Result<void>> discard_mail_draft(const Database& db, std::string setup_id,
                                                                      std::optional<std::string> operation_id);
// Every draft, parsed, in the order of their keys.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::json::Value>>> list_mail_drafts(const Database& db);

}  // namespace vurn::storage::db_mail_setup
