/*
 * Queues one guarded update and returns at once; with no caller left to answer, failures go to the
 * log alone.
 */
#include "storage/stores/operations/abandon.h"

#include "storage/database/database.h"
#include "storage/stores/operations/clock.h"

#include <cstdio>
#include <utility>

namespace vurn::storage::db {
namespace {

void log_to_stderr(std::string_view target, std::string_view line) {
  // The views need not end in a null byte, so their lengths are passed along.
  std::fprintf(stderr, "ERROR %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(line.size()), line.data());
}

}  // namespace

void abandon_operation(const Database& db, std::string operation_id, OperationErrorLog log) {
  if (!log) log = log_to_stderr;
  DbJob job = [id = std::move(operation_id), log](sqlite::Connection& connection) {
    auto marked = connection.execute(
        "UPDATE control_operations SET state='outcome_unknown',updated_at=?2 WHERE id=?1 AND state='running'", id,
        db_operations::current_time_ms(connection));
    if (!marked) log(kOperationsLogTarget, kAbandonRecordFailed);
  };
  if (!db.send(std::move(job))) log(kOperationsLogTarget, kAbandonQueueClosed);
}

}  // namespace vurn::storage::db
