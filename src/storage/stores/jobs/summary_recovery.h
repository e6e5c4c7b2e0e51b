#pragma once
// The start-up repair of jobs whose AI summary or mail re-read was cut short
// by the previous stop. On the database thread, before any worker runs.

#include <cstdint>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_jobs {

// Every "pending_summary" or "failed" job with a mail re-read in progress
// fails for attention; one with an attempt in flight gets a timeout through
// the retry rule; an old error without attempts on a webhook batch, briefing
// or event fails as a legacy failure. The first failed read or save ends it.
// Only these jobs are read, through an index of their own (made here when
// missing), however many others wait or failed.
[[nodiscard]] Result<void> recover_summary_jobs(sqlite::Connection& connection);
// As recover_summary_jobs, with `now_ms` as the current time.
[[nodiscard]] Result<void> recover_summary_jobs_at(sqlite::Connection& connection, std::int64_t now_ms);

// The index and the statement the recovery reads its jobs with.
extern const char* const kSummaryRecoveryIndexSql;
extern const char* const kSummaryRecoverySql;

}  // namespace vurn::storage::db_jobs
