#pragma once
// The summary attempt bodies: a due "pending_summary" job is claimed for one
// AI summary attempt at a time, an attempt held past its lease is recorded as
// timed out, and a failed attempt is recorded only while it is still the
// job's current one. Neither opens a transaction: one save_job each.

#include "domain/error.h"
#include "domain/model/summary_retry.h"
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

namespace vurn::storage::db_jobs {

inline constexpr const char* kSummaryInProgressReason = "summary_in_progress";

// One claimed attempt: the job, its event ids as stored, the attempt's id (a
// random UUID text) and its number (1, 2 or 3).
struct SummaryClaim {
  std::string job_id;
  std::vector<std::string> event_ids;
  std::string attempt_id;
  std::uint32_t attempt = 0;

  friend bool operator==(const SummaryClaim&, const SummaryClaim&) = default;
};

// Nothing when the job is not claimed now (not due, not pending, other
// events, sender-only, a reload or a running attempt); a lost attempt or a
// job out of attempts is recorded as timed out on the way. An attempt counts
// as lost once `lease_ms` passed since it last renewed its start.
[[nodiscard]] Result<std::optional<SummaryClaim>> claim_summary_attempt_body(
    sqlite::Connection& connection, std::string_view id, const std::vector<std::string>& event_ids, std::int64_t now_ms,
    std::int64_t lease_ms = domain::model::kSummaryLeaseMs);
// False when the claim is no longer the job's attempt (nothing is written).
[[nodiscard]] Result<bool> mark_summary_retry_body(sqlite::Connection& connection, const SummaryClaim& claim,
                                                   const domain::model::SummaryFailure& failure, std::int64_t now_ms);

[[nodiscard]] boost::asio::awaitable<Result<std::optional<SummaryClaim>>> claim_summary_attempt(
    const Database& db, std::string id, std::vector<std::string> event_ids, std::int64_t now_ms,
    std::int64_t lease_ms = domain::model::kSummaryLeaseMs);
[[nodiscard]] boost::asio::awaitable<Result<bool>> mark_summary_retry(const Database& db, SummaryClaim claim,
                                                                      domain::model::SummaryFailure failure,
                                                                      std::int64_t now_ms);

}  // namespace vurn::storage::db_jobs
