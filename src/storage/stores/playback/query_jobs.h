#pragma once
// Reading the jobs a statement selects: column 0 is a job's JSON text, ?1 the
// one text parameter. The first SQLite or JSON error ends the read (no
// partial list). On the database thread, inside the caller's job.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <string_view>
#include <vector>

namespace vurn::storage::db_playback {

[[nodiscard]] Result<std::vector<domain::model::Job>> query_jobs(sqlite::Connection& connection, std::string_view sql,
                                                                 std::string_view parameter);

}  // namespace vurn::storage::db_playback
