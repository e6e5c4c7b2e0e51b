#pragma once
// Cancelling the automation dispatches that have not started, when the rule
// or the source they were queued for changes or goes. Runs inside the
// caller's transaction on the database thread; an error rolls the caller
// back.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <optional>
#include <string>

namespace vurn::storage::db_automation {

// Every "accepted" dispatch of the rule (when given) whose payload names the
// source (when given); both absent select every accepted dispatch. The ids
// are read whole before the first is cancelled; the first failure ends it.
[[nodiscard]] Result<void> cancel_pending_automation_dispatches(sqlite::Connection& connection,
                                                                const std::optional<std::string>& rule_id,
                                                                const std::optional<std::string>& source_id);

}  // namespace vurn::storage::db_automation
