#pragma once
// Writing one job row with the side effects every job write has: the
// completion stamps of the mail ledger and the sample job, and the search
// index. On the database thread, inside a job's body.

#include <cstdint>

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_jobs {

// Inserts or updates the row (an existing row keeps its source_id and
// created_at). Inside a transaction the statements join it; outside one they
// run in a savepoint, so a failed step leaves nothing of the save behind.
[[nodiscard]] Result<void> save_job(sqlite::Connection& connection, const domain::model::Job& job);
// As save_job, with `now_ms` as the completion time.
[[nodiscard]] Result<void> save_job_at(sqlite::Connection& connection, const domain::model::Job& job,
                                       std::int64_t now_ms);
// As save_job_at for a change of `stored`, the row as it was read in the same
// transaction: its search rows stay when nothing they hold changed.
[[nodiscard]] Result<void> save_job_change(sqlite::Connection& connection, const domain::model::Job& stored,
                                           const domain::model::Job& job, std::int64_t now_ms);

// As save_job for a job that no row holds yet (a new id of the caller's):
// its search rows are written without looking for earlier ones.
[[nodiscard]] Result<void> save_new_job(sqlite::Connection& connection, const domain::model::Job& job);

}  // namespace vurn::storage::db_jobs
