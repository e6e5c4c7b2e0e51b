#pragma once
// The re-read mails of mail summaries, one per job and event.

#include "domain/error.h"
#include "domain/model/event_record.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail {

// Start-up step: creates `mail_summary_inputs`.
Result<void> ensure_mail_summary_inputs_table(sqlite::Connection& connection);

// The job's events with each stored re-read mail put in place of the event's
// subject, body and date (a missing date is filled from the mail ledger), and
// whether any was put in. Reads only.
using SummaryEvents = std::pair<std::vector<domain::model::EventRecord>, bool>;
Result<SummaryEvents> apply_mail_summary_inputs_body(sqlite::Connection& connection, std::string_view job_id,
                                                     std::vector<domain::model::EventRecord> events);
boost::asio::awaitable<Result<SummaryEvents>> apply_mail_summary_inputs(const Database& db, std::string job_id,
                                                                        std::vector<domain::model::EventRecord> events);

}  // namespace vurn::storage::db_mail
