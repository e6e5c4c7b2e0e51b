#pragma once
// Due reminder plans become "reminder" jobs: at most one job per plan and
// pass, and none while the plan's previous job is still open (that
// occurrence is skipped). A late plan makes one job and goes on with its
// first occurrence after now. The plan store's row writer sits here too.

#include "domain/error.h"
#include "domain/model/reminder.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_reminders {

inline constexpr int kMaxDuePlans = 100;

// Inserts the plan or replaces its data (the row keeps its source_id).
[[nodiscard]] Result<void> save_reminder_plan(sqlite::Connection& connection, const domain::model::Plan& plan);

// In one transaction: the number of jobs made; any failure leaves no job and
// no plan change of the pass.
[[nodiscard]] Result<std::uint32_t> emit_due_reminders_body(sqlite::Connection& connection, std::int64_t now_ms);
// True when jobs were made.
[[nodiscard]] boost::asio::awaitable<Result<bool>> emit_due_reminders(const Database& db, std::int64_t now_ms);

}  // namespace vurn::storage::db_reminders
