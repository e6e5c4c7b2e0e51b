#pragma once
// Reading the automation rules and the record of one automation run.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/model/automation.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_automation {

// Every rule ordered by id; one row that does not decode fails the read.
// Inside the caller's job.
Result<std::vector<domain::model::AutomationRule>> read_automations(sqlite::Connection& connection);

// One database job each. An unknown run id fails with the no-row text.
boost::asio::awaitable<Result<std::vector<domain::model::AutomationRule>>> list_automations(const Database& db);
boost::asio::awaitable<Result<domain::model::AutomationRun>> get_automation_run(const Database& db, std::string id);

}  // namespace vurn::storage::db_automation
