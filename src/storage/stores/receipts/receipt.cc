#include "storage/stores/receipts/receipt.h"

#include <cstdint>
#include <tuple>

namespace vurn::storage::db_receipts {

using domain::model::JobKind;

Result<std::optional<Receipt>> find_receipt(sqlite::Connection& connection, std::string_view source_id,
                                            std::string_view key) {
  auto row = connection.query_optional<std::tuple<std::string, std::string>>(
      "SELECT fingerprint,job_id FROM receipts WHERE source_id=?1 AND key=?2", source_id, key);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto& [fingerprint, job_id] = **row;
  return Receipt{std::move(fingerprint), std::move(job_id)};
}

Result<void> ensure_receipt_tombstones_table(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS receipt_tombstones(\n"
      "        job_id TEXT PRIMARY KEY,source_id TEXT NOT NULL,created_at INTEGER NOT NULL,state TEXT NOT NULL);");
}

Result<domain::model::Job> receipt_tombstone(sqlite::Connection& connection, std::string_view job_id) {
  auto row = connection.query_row<std::tuple<std::string, std::int64_t, std::string>>(
      "SELECT source_id,created_at,state FROM receipt_tombstones WHERE job_id=?1", job_id);
  if (!row) return std::unexpected(row.error());
  auto& [source_id, created_at, state] = *row;
  domain::model::Job job;
  job.id = std::string(job_id);
  job.source_id = std::move(source_id);
  job.kind = JobKind::receipt;
  job.status = std::move(state);
  job.priority = domain::model::Priority::normal;
  job.sensitivity = "normal";
  job.created_at = created_at;
  job.updated_at = created_at;
  job.deleted = true;
  job.handled = true;
  return job;
}

}  // namespace vurn::storage::db_receipts
