#pragma once
// Service markers kept in `meta`: the sample message the user submitted, the
// SMS watcher's read position with its skip counters, and the backlog flags
// that await a return briefing.

#include "domain/error.h"
#include "domain/model/sms_counts.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db {

inline constexpr std::string_view kSampleJobIdKey = "sample_job_id";
inline constexpr std::string_view kSampleCompletedKey = "sample_completed";
inline constexpr std::string_view kSmsWatermarkKeyPrefix = "sms-watermark:";
inline constexpr std::string_view kSmsCountsKeyPrefix = "sms-counts:";
inline constexpr std::string_view kBacklogPendingKey = "backlog_pending";
inline constexpr std::string_view kBacklogEpisodeKey = "backlog_episode";

inline constexpr const char* kRandomUnavailableText = "Secure random source unavailable";

// Records the sample job, and "sample_completed" at once when it has already
// completed; in a transaction of its own. An unknown job stores nothing.
[[nodiscard]] Result<void> mark_sample_job_body(sqlite::Connection& connection, std::string_view job_id);
[[nodiscard]] boost::asio::awaitable<Result<void>> mark_sample_job(const Database& db, std::string job_id);

// Stores a new read position (only when its text differs) and, with it, the
// scan's non-zero counts; in a transaction of its own.
[[nodiscard]] Result<void> save_sms_watermark_body(sqlite::Connection& connection, std::string_view key,
                                                   std::string_view position, std::string_view source_id,
                                                   std::uint64_t skipped, std::uint64_t unsupported);
[[nodiscard]] boost::asio::awaitable<Result<void>> save_sms_watermark(const Database& db, std::string key,
                                                                      std::string position, std::string source_id,
                                                                      std::uint64_t skipped, std::uint64_t unsupported);

// Applies `change` to the source's SmsCounts (zeros when none are stored;
// stored counts that do not read are an error) and writes them back; inside
// the caller's job.
[[nodiscard]] Result<void> update_sms_counts(sqlite::Connection& connection, std::string_view source_id,
                                             const std::function<void(domain::model::SmsCounts&)>& change);

// Adds to the source's "skipped" and "unsupported" counters; inside the
// caller's job.
[[nodiscard]] Result<void> add_sms_counts(sqlite::Connection& connection, std::string_view source_id,
                                          std::uint64_t skipped, std::uint64_t unsupported);

// Sets "backlog_pending" and starts a backlog episode unless one is recorded;
// inside the caller's job.
[[nodiscard]] Result<void> mark_backlog_pending(sqlite::Connection& connection);
[[nodiscard]] boost::asio::awaitable<Result<void>> mark_backlog_pending(const Database& db);
// True exactly when "backlog_pending" holds the text "true".
[[nodiscard]] Result<bool> is_backlog_pending(sqlite::Connection& connection);
[[nodiscard]] boost::asio::awaitable<Result<bool>> is_backlog_pending(const Database& db);

}  // namespace vurn::storage::db
