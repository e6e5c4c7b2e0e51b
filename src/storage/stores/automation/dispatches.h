#pragma once
// Automation dispatches: the queue entry of one rule's run for one event. A
// dispatch, its control operation (principal "automation") and its run
// record share one id; the stored copies of the rule and the payload are
// dropped once the dispatch is finished with.

#include "domain/error.h"
#include "domain/model/automation.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_automation {

inline constexpr const char* kCancelledBeforeExecutionText = "Cancelled before execution";

// Creates the table where missing; a store step.
[[nodiscard]] Result<void> migrate_automation_dispatches(sqlite::Connection& connection);

// Drops the stored rule and payload of a dispatch that is finished with.
[[nodiscard]] Result<void> drop_stored_copies(sqlite::Connection& connection, std::string_view id);

// Stores a changed run record; an id without a row changes nothing.
[[nodiscard]] Result<void> save_automation_run(sqlite::Connection& connection, const domain::model::AutomationRun& run);

// Cancels a dispatch whose operation is still "accepted": the stored rule and
// payload go and its run ends "cancelled". Any other state: nothing changes.
// Runs inside the caller's transaction.
[[nodiscard]] Result<void> cancel_automation_dispatch(sqlite::Connection& connection, std::string_view dispatch_id);

// Records the outcome of a run whose script has ended, when its operation is
// still "running"; otherwise changes nothing and succeeds. One job.
[[nodiscard]] boost::asio::awaitable<Result<void>> finish_automation_dispatch(const Database& db,
                                                                              domain::model::AutomationRun run);
// The body of finish_automation_dispatch, in a transaction of its own.
[[nodiscard]] Result<void> finish_automation_dispatch_body(sqlite::Connection& connection,
                                                           domain::model::AutomationRun run);

}  // namespace vurn::storage::db_automation
