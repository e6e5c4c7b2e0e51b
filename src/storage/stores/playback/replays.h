#pragma once
// Replays: a new "speak" job of the built-in source "local-ui" that speaks an
// earlier job's text again, under that job's history, while the original is
// unchanged. The newest pending replay of a job is reused while it carries
// the original's text; a stale one is cancelled and hidden.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_playback {

inline constexpr const char* kNotReplayableText = "原记录不可重播";
inline constexpr const char* kSenderOnlyReplayText = "此应用仅播报发件人，旧正文播报不可重播";
inline constexpr const char* kReplaySourceId = "local-ui";

// In one transaction: the reused or new replay, its run recorded for
// `operation_id` (nothing without one) as "result" or "created".
[[nodiscard]] Result<domain::model::Job> create_replay(sqlite::Connection& connection, std::string_view job_id,
                                                       const std::optional<std::string>& operation_id,
                                                       std::int64_t now_ms);
// The job's replay_of.
[[nodiscard]] Result<std::optional<std::string>> job_for_playback(sqlite::Connection& connection,
                                                                  std::string_view job_id);
// True for a job that is no replay, or whose original still exists, is
// visible, not deleted and has the same text and output language; false on
// any failure to read the original.
[[nodiscard]] Result<bool> replay_source_job(sqlite::Connection& connection,
                                             const std::optional<std::string>& replay_of, std::string_view text,
                                             std::string_view output_language, std::int64_t now_ms);

// One job each; `operation_id` is the control operation the call runs for.
[[nodiscard]] boost::asio::awaitable<Result<domain::model::Job>> create_replay(const Database& db, std::string job_id,
                                                                               std::optional<std::string> operation_id);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> job_for_playback(const Database& db,
                                                                                          std::string job_id);
[[nodiscard]] boost::asio::awaitable<Result<bool>> replay_source_job(const Database& db, const domain::model::Job& job);

}  // namespace vurn::storage::db_playback
