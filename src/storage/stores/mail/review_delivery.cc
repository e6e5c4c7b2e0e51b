#include "storage/stores/mail/review_delivery.h"

#include <array>
#include <set>
#include <string>

#include "storage/sqlite/text_rows.h"

namespace vurn::storage::db_mail {
namespace {

constexpr const char* kDeliveryTables =
    "CREATE TABLE IF NOT EXISTS mail_review_delivery(run_id TEXT PRIMARY KEY REFERENCES mail_reviews(id) ON "
    "DELETE CASCADE,job_id TEXT NOT NULL UNIQUE,revision INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS mail_review_delivery_alias(run_id TEXT PRIMARY KEY REFERENCES mail_reviews(id) "
    "ON DELETE CASCADE,job_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mail_review_scope_delivery(scope_key TEXT PRIMARY KEY,job_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mail_review_result_pending(run_id TEXT PRIMARY KEY REFERENCES mail_reviews(id) "
    "ON DELETE CASCADE);"
    "CREATE TABLE IF NOT EXISTS mail_review_replays(run_id TEXT NOT NULL REFERENCES mail_reviews(id) ON DELETE "
    "CASCADE,request_id TEXT NOT NULL,job_id TEXT NOT NULL,PRIMARY KEY(run_id,request_id));";

// In this order, after scope_key and job_id.
constexpr std::array<const char*, 4> kScopeColumns{"result_version", "summary_text", "detail_text",
                                                   "last_replay_job"};

}  // namespace

Result<void> migrate_mail_review_delivery(sqlite::Connection& connection) {
  if (auto ok = connection.execute_batch(kDeliveryTables); !ok) return ok;
  auto names = sqlite::query_column_texts(connection, "PRAGMA table_info(mail_review_scope_delivery)", 1);
  if (!names) return std::unexpected(names.error());
  const std::set<std::string> columns(names->begin(), names->end());
  for (const char* column : kScopeColumns) {
    if (columns.contains(column)) continue;
    auto added = connection.execute(std::string("ALTER TABLE mail_review_scope_delivery ADD COLUMN ") + column +
                                    " TEXT");
    if (!added) return std::unexpected(added.error());
  }
  return {};
}

}  // namespace vurn::storage::db_mail
