#pragma once
// Bringing a return-timeline briefing that waits for its summary in line with
// its originals: originals whose summary failed leave it, and the briefing is
// rebuilt from the rest.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_briefings {

enum class TimelineRefresh : std::uint8_t {
  kUnchanged = 0,        // no longer waiting for its summary, or nothing to drop
  kChanged = 1,          // failed originals dropped, the briefing rebuilt and saved
  kNotTimeline = 2,      // not a return-timeline briefing; nothing done
};

// In a transaction of its own; the briefing's title is written in `language`.
Result<TimelineRefresh> remove_briefing_member(sqlite::Connection& connection, std::string_view job_id,
                                               std::string_view language, std::int64_t now_ms);

boost::asio::awaitable<Result<TimelineRefresh>> refresh_timeline_briefing(const Database& db, std::string job_id,
                                                                          std::string output_language);

}  // namespace vurn::storage::db_briefings
