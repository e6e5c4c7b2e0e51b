#pragma once
// What the job actions and the delivery pass ask of the briefings: whether a
// message went into a return-timeline briefing, whether such a briefing still
// waits for its summary, and whether a briefing still matches its messages
// (a stale one is reset in the same transaction).

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_briefings {

[[nodiscard]] Result<bool> in_return_briefing(sqlite::Connection& connection, std::string_view job_id);
// An unhandled return-timeline briefing is in "pending_summary".
[[nodiscard]] Result<bool> timeline_briefing_pending(sqlite::Connection& connection);
// validate_briefing_members in a transaction of its own.
[[nodiscard]] Result<bool> validate_briefing(sqlite::Connection& connection, std::string_view briefing_id);

// One job each.
[[nodiscard]] boost::asio::awaitable<Result<bool>> in_return_briefing(const Database& db, std::string job_id);
[[nodiscard]] boost::asio::awaitable<Result<bool>> timeline_briefing_pending(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<bool>> validate_briefing(const Database& db, std::string briefing_id);

}  // namespace vurn::storage::db_briefings
