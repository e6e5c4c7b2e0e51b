#pragma once
// Reading one stored job by its identifier, inside a job on the database
// thread.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <string_view>

namespace vurn::storage::db_jobs {

inline constexpr const char* kJobNotFoundText = "任务不存在";

// The job, kJobNotFoundText without a row, or the SQLite or JSON error text.
[[nodiscard]] Result<domain::model::Job> load_job(sqlite::Connection& connection, std::string_view id);

}  // namespace vurn::storage::db_jobs
