#pragma once
// The reminder tables: plans, the batches that created them and the
// occurrences that became jobs.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_reminders {

// Start-up step: creates `reminder_plans`, `reminder_batches` and
// `reminder_occurrences`.
[[nodiscard]] Result<void> ensure_reminder_tables(sqlite::Connection& connection);

}  // namespace vurn::storage::db_reminders
