#include "storage/stores/mail/summary_inputs.h"

namespace vurn::storage::db_mail {

Result<void> ensure_mail_summary_inputs_table(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS mail_summary_inputs(job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE "
      "CASCADE,event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,message_json TEXT NOT NULL,"
      "refreshed_at INTEGER NOT NULL,PRIMARY KEY(job_id,event_id));");
}

}  // namespace vurn::storage::db_mail
