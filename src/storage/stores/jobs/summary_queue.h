#pragma once
// The summary worker's queue bookkeeping: its work list, whether an attempt
// is in flight, the sweep that expires ended-up jobs and re-arms summaries,
// the workers' wait-reason setter, and the settling of mail re-reads that
// never finished.

#include "domain/error.h"
#include "domain/model/job.h"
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

inline constexpr const char* kSummaryRetryRequestedReason = "summary_retry_requested";
inline constexpr const char* kSummaryRetryScheduledReason = "summary_retry_scheduled";
inline constexpr const char* kSummaryNeedsAttentionReason = "summary_needs_attention";
inline constexpr const char* kMailReloadStaleText = "原文重读已超时或中断，请重试";
inline constexpr const char* kMailReloadFailedJobText = "原文重读失败，未发起新的 AI 请求";

// The "pending_summary" jobs no briefing lists, and those a return-timeline
// briefing lists while it waits for its own summary; oldest first, as the
// user may see them.
[[nodiscard]] Result<std::vector<domain::model::Job>> summary_jobs_body(sqlite::Connection& connection,
                                                                        std::int64_t now_ms);
[[nodiscard]] Result<bool> summary_attempt_in_flight_body(sqlite::Connection& connection);
// In one transaction: failed and interrupted jobs past their expiry expire;
// queued jobs whose mail is still being classified go back to the summary;
// failed jobs whose AI answer was invalid are re-armed 30 s ahead. True when
// a job was changed.
[[nodiscard]] Result<bool> sweep_summary_retries_body(sqlite::Connection& connection, std::int64_t now_ms);
// True when the pending, queued or paused job got another wait reason.
[[nodiscard]] Result<bool> set_wait_reason_body(sqlite::Connection& connection, std::string_view id,
                                                const std::optional<std::string>& wait_reason, std::int64_t now_ms);
// Every mail re-read past its lease fails for the user's attention; each job
// is saved at once, and the first failed save ends the pass.
[[nodiscard]] Result<void> expire_mail_reloads_body(sqlite::Connection& connection, std::int64_t now_ms);
// Until when the sweeps and the batch step of a summary pass would change
// nothing while no row changes: none when only a change can bring them
// work; `now_ms` (or earlier) when they may have work now (an outside batch
// waits, an invalid answer is to be re-armed); otherwise the first moment a
// failed or interrupted job expires or a mail re-read outlives its lease.
// The jobs that wait for their summary are the pass's own to judge.
[[nodiscard]] Result<std::optional<std::int64_t>> summary_quiet_until_body(sqlite::Connection& connection,
                                                                           std::int64_t now_ms);

[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Job>>> summary_jobs(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<bool>> summary_attempt_in_flight(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<bool>> sweep_summary_retries(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<bool>> set_wait_reason(const Database& db, std::string id,
                                                                   std::optional<std::string> wait_reason);
[[nodiscard]] boost::asio::awaitable<Result<void>> expire_mail_reloads(const Database& db, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::int64_t>>> summary_quiet_until(const Database& db,
                                                                                              std::int64_t now_ms);

}  // namespace vurn::storage::db_jobs
