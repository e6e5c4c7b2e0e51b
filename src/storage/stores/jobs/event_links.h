#pragma once
// The job-to-event relation in indexed form: one row in `job_event_links`
// per entry of a job's `event_ids` (its position, the value as stored), kept
// in step with `jobs` by triggers inside every statement that writes a job
// row, so that "which jobs name this event" is an index lookup instead of a
// walk over every job's JSON; and `events_mail_identity`, the events by the
// mail they name.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_jobs {

// Start-up step: the table, its index and its triggers where missing, and
// the rows of every stored job when the table is new; one transaction.
[[nodiscard]] Result<void> ensure_job_event_links(sqlite::Connection& connection);

// The start of a subquery for the ids of the jobs that name an event in their
// `event_ids`; the caller appends the event id's parameter: kJobsOfEventSql + "?1".
inline constexpr const char* kJobsOfEventSql = "SELECT job_id FROM job_event_links WHERE event_id=";

}  // namespace vurn::storage::db_jobs
