#pragma once
// SMS claims: every message the SMS watcher is about to handle is claimed in
// `sms_claims` first, so that one whose handling finished, or which already
// became a job, is never classified and announced again; finishing a claim
// adds its outcome to the source's counters in `meta`. On the database
// thread; each operation is one transaction.
//
//   auto mine = co_await claim_sms(db, sha256_hex(guid), source_id);
//   if (mine && *mine) ... handle it, then
//   co_await finish_sms_claim(db, source_id, guid, SmsClaimState::notice, std::nullopt);

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/sms_claim_state.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_sms {

// The receipt key of the notice made of a claimed message: "sms:" + claim key.
inline constexpr std::string_view kSmsReceiptPrefix = "sms:";

// Start-up step: creates `sms_claims`.
[[nodiscard]] Result<void> migrate_sms_claims(sqlite::Connection& connection);

// Moves an open claim to `state` and counts it; an unknown or already final
// key changes nothing. Inside the caller's transaction.
[[nodiscard]] Result<void> set_sms_claim_state(sqlite::Connection& connection, std::string_view key,
                                               std::string_view source_id, domain::model::SmsClaimState state,
                                               const std::optional<std::string>& failure);

// True when the caller owns the message: the claim is new or still open and
// no notice of it was stored; an open claim whose notice exists becomes a
// notice and answers false.
[[nodiscard]] Result<bool> claim_sms_body(sqlite::Connection& connection, std::string_view key,
                                          std::string_view source_id, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<bool>> claim_sms(const Database& db, std::string key,
                                                             std::string source_id);

// Finishes the claim of the message `identity` (its key is sha256_hex of it).
[[nodiscard]] boost::asio::awaitable<Result<void>> finish_sms_claim(const Database& db, std::string source_id,
                                                                    std::string identity,
                                                                    domain::model::SmsClaimState state,
                                                                    std::optional<std::string> failure);

}  // namespace vurn::storage::db_sms
