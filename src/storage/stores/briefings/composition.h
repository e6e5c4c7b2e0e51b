#pragma once
// Composing a return-timeline briefing from its originals: originals whose
// summary failed leave it, every other original is brought into the state the
// output language needs (a sender line written at once, or an AI summary
// asked for), and once none waits the briefing's text is put together from
// theirs and it is queued for delivery, without an AI request of its own.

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

inline constexpr const char* kSourceMissingText = "来源不存在";

enum class TimelineComposition : std::uint8_t {
  kLeave = 0,    // not waiting for its summary, or originals still wait and nothing was changed
  kChanged = 1,  // something was committed (originals dropped or re-prepared, reset, or composed)
  kProceed = 2,  // not a return-timeline briefing; nothing written
};

// In a transaction of its own; titles and texts are written in `language`.
[[nodiscard]] Result<TimelineComposition> compose_timeline_briefing(sqlite::Connection& connection,
                                                                    std::string_view briefing_id,
                                                                    std::string_view language, std::int64_t now_ms);

// compose_timeline_briefing as one database job at the current time.
[[nodiscard]] boost::asio::awaitable<Result<TimelineComposition>> reconcile_timeline_briefing(
    const Database& db, std::string job_id, std::string output_language);

}  // namespace vurn::storage::db_briefings
