#include "storage/stores/mail/live_decisions.h"

#include "domain/json/record.h"

#include <string>

namespace vurn::storage::db_mail {

Result<void> ensure_live_mail_decisions_table(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS live_mail_decisions(key TEXT PRIMARY KEY,state TEXT NOT NULL,created_at INTEGER "
      "NOT NULL,updated_at INTEGER NOT NULL);");
}

Result<bool> live_mail_pending_for_events(sqlite::Connection& connection, const domain::model::Job& job) {
  if (job.kind != "event" && job.kind != "briefing") return false;
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM json_each(?1) ids JOIN events e ON e.id=ids.value JOIN live_mail_decisions d ON "
      "d.key=json_extract(e.data,'$.mail_identity') JOIN mail_ledger l ON l.key=d.key WHERE d.state IN "
      "('processing','uncertain') AND (l.analysis_state<>'done' OR l.analysis_json IS NULL))",
      domain::json::to_text(job.event_ids));
}

}  // namespace vurn::storage::db_mail
