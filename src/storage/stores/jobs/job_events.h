#pragma once
// Reads about the events behind a job, on the database thread's connection.

#include <vector>

#include "domain/error.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_jobs {

// The job's events that still exist, earliest first (equal times keep the
// order of event_ids); a row that is not an event is an error.
[[nodiscard]] Result<std::vector<domain::model::EventRecord>> load_job_events(sqlite::Connection& connection,
                                                                              const domain::model::Job& job);

// Whether one of the job's events came from a notification source that no
// longer exists.
[[nodiscard]] Result<bool> has_orphan_notification_events(sqlite::Connection& connection,
                                                          const domain::model::Job& job);

}  // namespace vurn::storage::db_jobs
