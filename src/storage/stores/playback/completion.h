#pragma once
// Completing a delivered job: a briefing first completes the originals it
// spoke for; every job closes its playback run and, unless it is a replay or
// a caption test, raises "speech.completed". A replay whose original changed
// is cancelled instead. One transaction on the database thread.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_playback {

inline constexpr const char* kSpokenInBriefingReason = "已通过简报播报";
inline constexpr const char* kSpeechCompletedTrigger = "speech.completed";

// True when the job was completed and is not a replay; false for a finished
// or handled job (nothing written), a briefing that was just reset, and any
// replay (completed, or cancelled when its original changed).
[[nodiscard]] Result<bool> complete_briefing(sqlite::Connection& connection, std::string_view job_id, std::int64_t now_ms);

[[nodiscard]] boost::asio::awaitable<Result<bool>> complete_briefing(const Database& db, std::string job_id);

}  // namespace vurn::storage::db_playback
