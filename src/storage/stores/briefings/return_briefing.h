#pragma once
// What the job actions ask of the briefings: whether a message went into a
// return-timeline briefing, and whether a briefing still matches its messages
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

Result<bool> in_return_briefing(sqlite::Connection& connection, std::string_view job_id);
// validate_briefing_members in a transaction of its own.
Result<bool> validate_briefing(sqlite::Connection& connection, std::string_view briefing_id);

// One job each.
boost::asio::awaitable<Result<bool>> in_return_briefing(const Database& db, std::string job_id);
boost::asio::awaitable<Result<bool>> validate_briefing(const Database& db, std::string briefing_id);

}  // namespace vurn::storage::db_briefings
