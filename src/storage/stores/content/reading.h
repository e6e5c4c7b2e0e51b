#pragma once
// A job's AI reading (its key points) and the cache of its finished steps,
// `reading_steps`, kept under (job, reading key, step number) so that a
// resumed or retried reading never asks twice. Every write compares the
// caller's key and token with the job's reading inside the same body, so a
// stale attempt changes nothing; an attempt whose heartbeat is younger than
// kReadingLeaseMs keeps its reading.

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/content_state.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_content {

inline constexpr const char* kReadingVersion = "reading-v1";
inline constexpr std::int64_t kReadingLeaseMs = 90'000;
inline constexpr std::int64_t kReadingStepBudget = 2'097'152;
inline constexpr const char* kReadingBudgetText = "要点缓存达到预算，原文证据保留";
inline constexpr const char* kReadingSenderOnlyText = "此应用仅播报发件人，不对正文使用 AI";
inline constexpr const char* kReadingUnavailableText = "原记录不可用";

// What an attempt ends with: the points, or the error text when set.
struct ReadingOutcome {
  std::vector<domain::model::ReadingPoint> points;
  std::optional<std::string> error;
};

// Start-up step: creates `reading_steps` where missing.
[[nodiscard]] Result<void> ensure_reading_steps_table(sqlite::Connection& connection);
// The length() of the job's stored step texts, 0 without rows.
[[nodiscard]] Result<std::int64_t> reading_steps_total_bytes(sqlite::Connection& connection, std::string_view job_id);

// Row functions, inside the caller's job.
// The new attempt's token, or none when the current reading stands.
[[nodiscard]] Result<std::optional<std::string>> begin_reading(sqlite::Connection& connection, std::string_view job_id,
                                                               std::string_view key, std::string_view language,
                                                               bool retry, std::int64_t now_ms);
// The heartbeat: false when the job no longer runs this attempt.
[[nodiscard]] Result<bool> save_reading(sqlite::Connection& connection, std::string_view job_id, std::string_view key,
                                        std::string_view token, std::int64_t now_ms);
[[nodiscard]] Result<std::optional<domain::json::Value>> reading_step(sqlite::Connection& connection,
                                                                      std::string_view job_id, std::string_view key,
                                                                      std::uint64_t step);
// A step already stored under the same number stays as it was.
[[nodiscard]] Result<bool> store_reading_step(sqlite::Connection& connection, std::string_view job_id,
                                              std::string_view key, std::string_view token,
                                              const domain::json::Value& value, std::uint64_t step,
                                              std::int64_t now_ms);
[[nodiscard]] Result<bool> finish_reading(sqlite::Connection& connection, std::string_view job_id, std::string_view key,
                            std::string_view token, const ReadingOutcome& outcome);

// One job each, at the current time.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> begin_reading(
    const Database& db, std::string job_id, std::string key, std::string language, bool retry);
[[nodiscard]] boost::asio::awaitable<Result<bool>> save_reading(const Database& db, std::string job_id, std::string key,
                                                                std::string token);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::json::Value>>> reading_step(const Database& db,
                                                                                              std::string job_id,
                                                                                              std::string key,
                                                                                              std::uint64_t step);
[[nodiscard]] boost::asio::awaitable<Result<bool>> store_reading_step(const Database& db, std::string job_id,
                                                                      std::string key, std::string token,
                                                                      domain::json::Value value, std::uint64_t step);
[[nodiscard]] boost::asio::awaitable<Result<bool>> finish_reading(const Database& db, std::string job_id, std::string key,
                                                    std::string token, ReadingOutcome outcome);

}  // namespace vurn::storage::db_content
