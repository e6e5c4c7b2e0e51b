/*
 * Small lookups that stores call with their own connection. Optional reads pass an absent row on
 * as an empty value, while aggregates and EXISTS always yield one row and so return a plain value.
 * Integers meant to be 32-bit unsigned are read as 64-bit and converted with a check, since SQLite
 * does not enforce that range.
 */
#include "storage/database/row_queries.h"

#include "storage/database/stored_integer.h"

#include <tuple>

namespace vurn::storage::db {

Result<std::optional<std::string>> select_source_data(sqlite::Connection& connection, std::string_view source_id) {
  return connection.query_optional<std::string>("SELECT data FROM sources WHERE id=?1", source_id);
}

Result<std::optional<std::string>> select_scope_delivery_job(sqlite::Connection& connection,
                                                             std::string_view scope_key) {
  return connection.query_optional<std::string>(
      "SELECT job_id FROM mail_review_scope_delivery WHERE scope_key=?1", scope_key);
}

Result<std::optional<std::string>> select_event_data(sqlite::Connection& connection, std::string_view event_id) {
  return connection.query_optional<std::string>("SELECT data FROM events WHERE id=?1", event_id);
}

Result<std::optional<std::string>> select_event_source_data(sqlite::Connection& connection,
                                                            std::string_view event_id) {
  // The inner join needs both rows, so the caller cannot tell an unknown event from one whose
  // source is gone.
  return connection.query_optional<std::string>(
      "SELECT s.data FROM sources s JOIN events e ON e.source_id=s.id WHERE e.id=?1", event_id);
}

Result<std::optional<MailLedgerIdentity>> select_mail_ledger_identity(sqlite::Connection& connection,
                                                                      std::string_view ledger_key) {
  using Row = std::tuple<std::string, std::int64_t, std::int64_t>;
  // The column order must match Row, because the values are bound by position.
  auto row = connection.query_optional<Row>("SELECT account,uid_validity,uid FROM mail_ledger WHERE key=?1",
                                            ledger_key);
  if (!row) return std::unexpected(row.error());
  // An absent row leaves here as an empty success, before any conversion can fail.
  if (!*row) return std::optional<MailLedgerIdentity>();
  auto& [account, stored_validity, stored_uid] = **row;
  // A stored number that does not convert fails the whole read; it is not reported as a missing
  // ledger entry.
  auto validity = stored_unsigned<std::uint32_t>(stored_validity);
  if (!validity) return std::unexpected(validity.error());
  auto uid = stored_unsigned<std::uint32_t>(stored_uid);
  if (!uid) return std::unexpected(uid.error());
  return std::optional<MailLedgerIdentity>(MailLedgerIdentity{std::move(account), *validity, *uid});
}

Result<std::uint32_t> count_active_reminder_plans(sqlite::Connection& connection, std::string_view source_id) {
  // JSON false extracts as 0 and JSON null as SQL NULL. Of three plans, one cancelled, one with a
  // null next_at and one live with a time, the count is 1. A plan without a "cancelled" member is
  // not counted either, as NULL=0 is not true.
  auto count = connection.query_row<std::int64_t>(
      "SELECT COUNT(*) FROM reminder_plans WHERE source_id=?1 AND json_extract(data,'$.cancelled')=0 "
      "AND json_extract(data,'$.next_at') IS NOT NULL",
      source_id);
  if (!count) return std::unexpected(count.error());
  return stored_unsigned<std::uint32_t>(*count);
}

Result<std::optional<std::int64_t>> select_playback_run_completion(sqlite::Connection& connection,
                                                                   std::string_view run_id,
                                                                   std::string_view executor_id) {
  // Filtering out NULL here keeps an unfinished run from reaching the integer read, where it would
  // be a type error. A run held under another executor also gives no row.
  return connection.query_optional<std::int64_t>(
      "SELECT completed_at FROM playback_runs WHERE run_id=?1 AND executor_id=?2 AND completed_at IS NOT NULL",
      run_id, executor_id);
}

Result<bool> receipt_exists(sqlite::Connection& connection, std::string_view source_id,
                            std::string_view receipt_key) {
  // EXISTS yields 0 or 1 in exactly one row, so a missing receipt is the value 0 and not a missing
  // row.
  auto found = connection.query_row<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM receipts WHERE source_id=?1 AND key=?2)", source_id, receipt_key);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

Result<std::int64_t> speech_audio_total_bytes(sqlite::Connection& connection) {
  // SUM over no rows is NULL, which COALESCE turns into 0. length() counts bytes for a BLOB but
  // characters for text.
  return connection.query_row<std::int64_t>("SELECT COALESCE(SUM(length(audio)),0) FROM speech_audio");
}

Result<std::int64_t> query_auto_vacuum(sqlite::Connection& connection) {
  return connection.query_row<std::int64_t>("PRAGMA auto_vacuum");
}

}  // namespace vurn::storage::db
