#include "storage/stores/reminders/tables.h"

namespace vurn::storage::db_reminders {

Result<void> ensure_reminder_tables(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS reminder_plans(id TEXT PRIMARY KEY,source_id TEXT NOT NULL,data TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS reminder_batches(source_id TEXT NOT NULL,batch_id TEXT NOT NULL,fingerprint TEXT "
      "NOT NULL,plan_ids TEXT NOT NULL,PRIMARY KEY(source_id,batch_id));"
      "CREATE TABLE IF NOT EXISTS reminder_occurrences(job_id TEXT PRIMARY KEY,plan_id TEXT NOT NULL,ordinal "
      "INTEGER NOT NULL,scheduled_at INTEGER NOT NULL,UNIQUE(plan_id,ordinal));");
}

}  // namespace vurn::storage::db_reminders
