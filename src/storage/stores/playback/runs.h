#pragma once
// Playback runs: one row per playing of a job's text, owned by the job whose
// history it counts for (for a replay, its original) and executed by the job
// that plays. From them comes a job's PlaybackHistory. The row functions run
// inside the caller's job and transaction on the database thread.

#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/playback_history.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_playback {

inline constexpr const char* kPlaybackEndedText = "播放任务已结束";
inline constexpr std::size_t kCompletedTimesShown = 20;

// The lower-case hex SHA-256 of the text a run plays.
std::string run_text_key(std::string_view text);

// Whether the original a replay speaks still exists, is visible to the
// viewer, is not deleted and carries `text` in `output_language`; false also
// when it cannot be read.
bool original_unchanged(sqlite::Connection& connection, std::string_view original_id, std::string_view text,
                        std::string_view output_language, std::int64_t now_ms);

// In one transaction: keeps the job's run while its text is unchanged, else
// opens a new one; every operation that created the job gets the run.
[[nodiscard]] Result<void> begin_playback_run(sqlite::Connection& connection, std::string_view job_id,
                                              std::int64_t now_ms);
// Records the part at `part_index` of plan `speech_key` as played; true when
// every part now has been. A stale report changes nothing and answers false.
[[nodiscard]] Result<bool> finish_playback_run(sqlite::Connection& connection, std::string_view job_id,
                                               std::string_view speech_key, std::uint64_t part_index, bool unheard,
                                               std::int64_t now_ms);
// Counts the job's run as heard. False (nothing written) for a replay whose
// original is gone, hidden, deleted or changed; a replay hands its speech
// progress and audio back to the original.
[[nodiscard]] Result<bool> complete_playback_run(sqlite::Connection& connection, const domain::model::Job& job,
                                                 std::int64_t now_ms);
[[nodiscard]] Result<domain::model::PlaybackHistory> playback_history(sqlite::Connection& connection,
                                                                      std::string_view job_id);
// Cancels every unfinished replay of the job and drops the audio of the job
// and all its replays.
[[nodiscard]] Result<void> purge_job_replays(sqlite::Connection& connection, std::string_view job_id);

// One job each.
[[nodiscard]] boost::asio::awaitable<Result<void>> begin_playback_run(const Database& db, std::string job_id);
[[nodiscard]] boost::asio::awaitable<Result<bool>> finish_playback_run(const Database& db, std::string job_id,
                                                                       std::string speech_key, std::uint64_t part_index,
                                                                       bool unheard);

}  // namespace vurn::storage::db_playback
