#pragma once
// Abandoning a control operation whose task ended without recording its
// outcome: it becomes 'outcome_unknown' if it is still 'running'. Never waits,
// so it may be called from any thread, also while a task is torn down.

#include <functional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db {

inline constexpr std::string_view kOperationsLogTarget = "vurn_desktop_lib::storage::db::operations";
inline constexpr std::string_view kAbandonQueueClosed = "OPERATION_ABANDON_QUEUE_CLOSED; detail=redacted";
inline constexpr std::string_view kAbandonRecordFailed = "OPERATION_ABANDON_RECORD_FAILED; detail=redacted";

// Receives error-level log records (target, line); called from the caller's
// thread or the database thread. Lines never carry the identifier or details.
using OperationErrorLog = std::function<void(std::string_view target, std::string_view line)>;

// Queues the change outside the job frame, answering nobody; with no log
// given, records go to stderr.
void abandon_operation(const Database& db, std::string operation_id, OperationErrorLog log = {});

}  // namespace vurn::storage::db
