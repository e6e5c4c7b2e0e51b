#pragma once
// Reading the jobs (or events) a statement without parameters selects: column 0 is a
// job's JSON text. The first SQLite or JSON error ends the read (no partial
// list). On the database thread, inside the caller's job.

#include "domain/error.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <string_view>
#include <vector>

namespace vurn::storage::db_jobs {

[[nodiscard]] Result<std::vector<domain::model::Job>> query_jobs(sqlite::Connection& connection, std::string_view sql);
// The same for events: column 0 is an event's JSON text.
[[nodiscard]] Result<std::vector<domain::model::EventRecord>> query_events(sqlite::Connection& connection,
                                                                           std::string_view sql);

}  // namespace vurn::storage::db_jobs
