#pragma once
// The reminders view's page: open reminder jobs (kind "reminder", neither
// deleted nor handled, not cancelled, skipped or expired) by ready time, and
// on request the active plans (not cancelled, with a next time) by next time,
// both with the same offset and limit.

#include "domain/error.h"
#include "domain/model/reminder_page.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_reminders {

// Reads only; `next` is offset + limit while that is below the larger total.
[[nodiscard]] Result<domain::model::ReminderPage> reminder_counts_body(sqlite::Connection& connection,
                                                                       std::uint32_t limit, std::uint32_t offset,
                                                                       bool include_plans);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::ReminderPage>> reminder_counts(const Database& db,
                                                                                          std::uint32_t limit,
                                                                                          std::uint32_t offset,
                                                                                          bool include_plans);

}  // namespace vurn::storage::db_reminders
