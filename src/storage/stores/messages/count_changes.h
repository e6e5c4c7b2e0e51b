#pragma once
// The change triggers behind the snapshot counters and the kept ready queue:
// temporary triggers on the connection that name, as each row changes, every
// job whose part in the counters or place in the queue the change may alter
// (the job itself, the jobs that share an event with it, and the jobs whose
// mail visibility, review summary, batch expiry, briefing membership or
// undecided mail the row feeds), to a JobChangeLog. They
// report inside the statement that changes the row; a change they cannot
// place (a source's kind, a rolled-back transaction) marks every job.

#include <memory>

#include "domain/error.h"
#include "storage/database/snapshot_cache.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_messages {

// Makes the connection report to `log` (replacing the log it reported to)
// and attaches the log to it, with every job marked. Database thread only;
// every store table must exist. Fails with the database's error text, and
// then leaves the log detached.
[[nodiscard]] Result<void> report_job_changes(sqlite::Connection& connection, const std::shared_ptr<JobChangeLog>& log);

}  // namespace vurn::storage::db_messages
