#pragma once
// One-row reads that stores run inside their own jobs, on the caller's
// connection and transaction. "No row" is a distinct outcome (nullopt), not
// an error; a value whose stored type does not fit the read is an error.
// None of them writes.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage::db {

struct MailLedgerIdentity {
  std::string account;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;

  friend bool operator==(const MailLedgerIdentity&, const MailLedgerIdentity&) = default;
};

[[nodiscard]] Result<std::optional<std::string>> select_source_data(sqlite::Connection& connection,
                                                                    std::string_view source_id);
[[nodiscard]] Result<std::optional<std::string>> select_scope_delivery_job(sqlite::Connection& connection,
                                                                           std::string_view scope_key);
[[nodiscard]] Result<std::optional<std::string>> select_event_data(sqlite::Connection& connection,
                                                                   std::string_view event_id);
// None for an unknown event and for one whose source is gone.
[[nodiscard]] Result<std::optional<std::string>> select_event_source_data(sqlite::Connection& connection,
                                                                          std::string_view event_id);
[[nodiscard]] Result<std::optional<MailLedgerIdentity>> select_mail_ledger_identity(sqlite::Connection& connection,
                                                                                    std::string_view ledger_key);
// Plans of the source that are not cancelled and will fire again.
[[nodiscard]] Result<std::uint32_t> count_active_reminder_plans(sqlite::Connection& connection,
                                                                std::string_view source_id);
// None for an unknown run and for one not completed.
[[nodiscard]] Result<std::optional<std::int64_t>> select_playback_run_completion(sqlite::Connection& connection,
                                                                                 std::string_view run_id,
                                                                                 std::string_view executor_id);
[[nodiscard]] Result<bool> receipt_exists(sqlite::Connection& connection, std::string_view source_id,
                                          std::string_view receipt_key);
// Bytes of all cached speech audio; 0 for an empty cache.
[[nodiscard]] Result<std::int64_t> speech_audio_total_bytes(sqlite::Connection& connection);
[[nodiscard]] Result<std::int64_t> query_auto_vacuum(sqlite::Connection& connection);

}  // namespace vurn::storage::db
