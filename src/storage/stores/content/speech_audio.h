#pragma once
// The speech audio cache: the synthesised audio of each speech part, keyed by
// (job, part key), within one budget for all jobs together. A replay's lookup
// and drop also reach its original job's rows. When a store does not fit,
// the audio of finished jobs goes first (least recently updated first), then
// the job's own parts that are no longer among its speech parts.

#include "domain/error.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/statement.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_content {

inline constexpr std::int64_t kSpeechAudioBudget = 268'435'456;
inline constexpr std::int64_t kSpeechPartLimit = 20'971'520;
inline constexpr const char* kSpeechAudioBudgetText = "语音缓存达到资源预算，成功片段已保留";

// Row functions, inside the caller's job.
// The job's own audio for the part, else its original's; none when neither.
[[nodiscard]] Result<std::optional<sqlite::Blob>> cached_speech_audio(sqlite::Connection& connection,
                                                                      std::string_view job_id,
                                                                      std::string_view part_key);
// Stores nothing (and succeeds) for a finished, handled or deleted job. An
// existing row is kept. Evictions stay done when the store is refused.
[[nodiscard]] Result<void> store_speech_audio(sqlite::Connection& connection, std::string_view job_id, std::string_view part_key,
                                const sqlite::Blob& audio, std::int64_t budget);
// Removes the part of the job and, for a replay, of its original.
[[nodiscard]] Result<void> drop_speech_audio_part(sqlite::Connection& connection, std::string_view job_id,
                                                  std::string_view part_key);

// One job each.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<sqlite::Blob>>> cached_speech_audio(const Database& db,
                                                                                              std::string job_id,
                                                                                              std::string part_key);
[[nodiscard]] boost::asio::awaitable<Result<void>> store_speech_audio(const Database& db, std::string job_id, std::string part_key,
                                                        sqlite::Blob audio);
[[nodiscard]] boost::asio::awaitable<Result<void>> drop_speech_audio_part(const Database& db, std::string job_id,
                                                                          std::string part_key);

}  // namespace vurn::storage::db_content
