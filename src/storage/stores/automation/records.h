#pragma once
// Reading the automation rules and the records of their runs. Run lists are
// newest first: creation time descending, then id descending.

#include <cstdint>
#include <optional>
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
[[nodiscard]] Result<std::vector<domain::model::AutomationRule>> read_automations(sqlite::Connection& connection);

// One database job each. An unknown run id fails with the no-row text.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::AutomationRule>>> list_automations(
    const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::AutomationRun>> get_automation_run(const Database& db,
                                                                                              std::string id);
// The 100 newest runs (creation time, then id, descending), whole.
[[nodiscard]] Result<std::vector<domain::model::AutomationRun>> recent_automation_runs_body(
    sqlite::Connection& connection);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::AutomationRun>>> recent_automation_runs(
    const Database& db);
// The newest run with its output emptied; none without runs.
[[nodiscard]] Result<std::vector<domain::model::AutomationRun>> latest_automation_run_body(
    sqlite::Connection& connection);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::AutomationRun>>> latest_automation_run(
    const Database& db);

// The position after the last run of a page: that run's creation time (the
// column, which a claim does not move) and id.
struct AutomationRunCursor {
  std::int64_t created_at = 0;
  std::string id;
  friend bool operator==(const AutomationRunCursor&, const AutomationRunCursor&) = default;
};

// A run of a page with its creation time, from which the next cursor is made.
struct ListedAutomationRun {
  std::int64_t created_at = 0;
  domain::model::AutomationRun run;
};

// A page holds 50 runs; the list reads one more, so that the caller knows
// whether another page follows.
inline constexpr std::size_t kAutomationRunPageSize = 50;

// Up to 51 runs after the cursor (from the newest without one), whole.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<ListedAutomationRun>>> list_automation_runs(
    const Database& db, std::optional<AutomationRunCursor> cursor);

}  // namespace vurn::storage::db_automation
