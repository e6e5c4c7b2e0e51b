#pragma once
// The start-up recovery of jobs that the previous run left in the middle of
// their work: each becomes an explicit state that tells the user what
// happened. Run once by the service core's start-up, before any worker.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

inline constexpr const char* kReadingInterruptedText = "上次要点整理已中断，成功步骤已保留，可重试要点";
inline constexpr const char* kSpeechPartsInterruptedText = "上次语音片段已中断，已完成片段保留；请继续未完成片段";
inline constexpr const char* kReplayManuallyText = "应用上次退出时任务尚未完成，请手动重播";

// The body, with `now_ms` as the current time: repairs the summary jobs,
// fails pending reading points, and makes every "playing", "paused" or
// "synthesizing" job "interrupted". Each save commits by itself; the first
// failure ends it, and a second run finishes only what is left.
[[nodiscard]] Result<void> recover_interrupted_jobs_body(sqlite::Connection& connection, std::int64_t now_ms);

[[nodiscard]] boost::asio::awaitable<Result<void>> recover_interrupted_jobs(const Database& db);

}  // namespace vurn::storage::db_jobs
