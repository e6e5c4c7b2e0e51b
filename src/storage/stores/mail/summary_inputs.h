#pragma once
// The re-read mails of mail summaries, one per job and event.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_mail {

// Start-up step: creates `mail_summary_inputs`.
Result<void> ensure_mail_summary_inputs_table(sqlite::Connection& connection);

}  // namespace vurn::storage::db_mail
