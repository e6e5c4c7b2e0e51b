#pragma once
// The live-mail decisions: which newly arrived mails are still being
// classified, so that the jobs announcing them wait. On the database thread.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_mail {

// Start-up step: creates `live_mail_decisions`.
Result<void> ensure_live_mail_decisions_table(sqlite::Connection& connection);

// Whether one of the event or briefing job's events is a mail whose live
// classification is still "processing" or "uncertain" and whose ledger
// analysis is not done; other kinds of job answer no without a query.
Result<bool> live_mail_pending_for_events(sqlite::Connection& connection, const domain::model::Job& job);

}  // namespace vurn::storage::db_mail
