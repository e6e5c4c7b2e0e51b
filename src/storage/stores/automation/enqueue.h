#pragma once
// Enqueueing automation dispatches for a trigger event: one dispatch per
// enabled rule that listens to it, at most once per event identity, rule and
// rule version. Runs on the database thread inside the caller's transaction.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_automation {

// For each matching rule: the dispatch row with the rule and payload
// snapshots, its control operation and run record (all "accepted"), and the
// operation's resources. The payload is {"data","event","source_id"}.
[[nodiscard]] Result<void> enqueue_automation_dispatches(sqlite::Connection& connection, std::string_view event_id,
                                                         std::string_view trigger,
                                                         const std::optional<std::string>& source_id,
                                                         domain::json::Value data);

}  // namespace vurn::storage::db_automation
