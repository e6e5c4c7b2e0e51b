/*
 * Answers questions about a job's events: one read is handed to the storage-level loader, the
 * other is settled by a single SQL query.
 */
#include "storage/stores/jobs/job_events.h"

#include "domain/json/record.h"
#include "storage/stores/timeline/briefing_store.h"

namespace vurn::storage::db_jobs {

Result<std::vector<domain::model::EventRecord>> load_job_events(sqlite::Connection& connection,
                                                                const domain::model::Job& job) {
  // The qualifier matters: unqualified, this call would find the function itself and recurse.
  return storage::load_job_events(connection, job);
}

Result<bool> has_orphan_notification_events(sqlite::Connection& connection, const domain::model::Job& job) {
  // json_each turns the bound id list into rows; an id without an event row matches nothing, so an
  // empty list gives false.
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM events e WHERE e.id IN (SELECT value FROM json_each(?1)) AND "
      "json_extract(e.data,'$.source_kind')='notification' AND NOT EXISTS(SELECT 1 FROM sources s WHERE "
      "s.id=e.source_id))",
      domain::json::to_text(job.event_ids));
}

}  // namespace vurn::storage::db_jobs
