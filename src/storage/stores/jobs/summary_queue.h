#pragma once
// The summary worker's queue bookkeeping: its work list, whether an attempt
// is in flight, the sweep that expires ended-up jobs and re-arms summaries,
// the workers' wait-reason setter, and the settling of mail re-reads that
// never finished.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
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

// The reads of the summary work. A listed job is one that no briefing lists,
// or that a return-timeline briefing lists while the briefing itself waits
// for its summary.
#define VURN_SUMMARY_LISTED                                                                                        \
  "(NOT EXISTS(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=j.id) OR EXISTS(SELECT 1 FROM "          \
  "briefing_members bm JOIN jobs parent ON parent.id=bm.briefing_job_id WHERE bm.original_job_id=j.id AND "       \
  "bm.episode_id LIKE 'timeline:%' AND parent.status='pending_summary' AND "                                       \
  "COALESCE(json_extract(parent.data,'$.handled'),0)=0))"
inline constexpr const char* kSummaryJobsSql =
    "SELECT j.data FROM jobs j WHERE j.status='pending_summary' AND " VURN_SUMMARY_LISTED
    " ORDER BY j.created_at,j.id";
// The same jobs, the due ones only, a page at a time (?1 now, ?2 the page's
// size; ?3 and ?4 the place after which it goes on): the index holds the
// waiting jobs in this order with their ready time, so the rows not yet due
// are passed over in the index and never read.
inline constexpr const char* kDueSummaryJobsSql =
    "SELECT j.data FROM jobs j INDEXED BY jobs_summary_waiting WHERE j.status='pending_summary' AND "
    "j.ready_at<=?1 AND " VURN_SUMMARY_LISTED " ORDER BY j.created_at,j.id LIMIT ?2";
inline constexpr const char* kDueSummaryJobsAfterSql =
    "SELECT j.data FROM jobs j INDEXED BY jobs_summary_waiting WHERE j.status='pending_summary' AND "
    "j.ready_at<=?1 AND (j.created_at,j.id)>(?3,?4) AND " VURN_SUMMARY_LISTED
    " ORDER BY j.created_at,j.id LIMIT ?2";
#undef VURN_SUMMARY_LISTED
// The first ready time after ?1 and before ?2 of a waiting job.
inline constexpr const char* kNextSummaryReadySql =
    "SELECT MIN(ready_at) FROM jobs WHERE status='pending_summary' AND ready_at>?1 AND ready_at<?2";
// The jobs parked at ready time ?1.
inline constexpr const char* kParkedSummaryJobsSql =
    "SELECT data FROM jobs WHERE status='pending_summary' AND ready_at=?1 ORDER BY created_at,id";
inline constexpr const char* kSummaryInFlightSql =
    "SELECT EXISTS(SELECT 1 FROM jobs INDEXED BY jobs_summary_in_flight WHERE status='pending_summary' AND "
    "COALESCE(json_extract(data,'$.handled'),0)=0 AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND "
    "json_extract(data,'$.summary_retry.attempt_id') IS NOT NULL)";
// The parked jobs whose reason is another than ?1, found through the index
// of the waiting jobs' reasons on either side of ?1, so that the jobs that
// hold it already are not read: each is given ?1 at time ?2 (?3 the parked
// ready time), only the reason and the change time moving, each in its
// place in the record.
#define VURN_WAITING_REASON_OTHER_THAN(op)                                                                      \
  "SELECT rowid FROM jobs INDEXED BY jobs_wait_reason WHERE status IN ('pending_summary','queued','paused') AND " \
  "json_extract(data,'$.wait_reason') IS NOT NULL AND json_extract(data,'$.wait_reason')" op "?1"
inline constexpr const char* kReasonParkedSummaryJobsSql =
    "UPDATE jobs SET data=json_set(data,'$.wait_reason',?1,'$.updated_at',?2) WHERE rowid IN ("
    VURN_WAITING_REASON_OTHER_THAN("<") " UNION ALL " VURN_WAITING_REASON_OTHER_THAN(">") ") AND "
    "status='pending_summary' AND ready_at=?3 AND json_type(data,'$.wait_reason')='text' AND "
    "json_type(data,'$.updated_at')='integer'";
#undef VURN_WAITING_REASON_OTHER_THAN
// The mail re-reads under way.
inline constexpr const char* kMailReloadsSql =
    "SELECT data FROM jobs INDEXED BY jobs_mail_reloading WHERE status IN ('pending_summary','failed') AND "
    "json_extract(data,'$.summary_retry.mail_reload_id') IS NOT NULL";

// The sweep's failed and interrupted jobs, neither handled nor deleted, that
// are not archived or that may expire (an expiry, an outside batch): those
// past their expiry (?1 now), in expiry order; the failed ones whose AI
// answer was invalid; the outside batches. Each through an index.
#define VURN_SWEEP_ENDED                                                                                          \
  "COALESCE(json_extract(data,'$.handled'),0)=0 AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND "           \
  "((status<>'interrupted' AND COALESCE(json_extract(data,'$.archived'),0)=0) OR "                               \
  "json_extract(data,'$.expires_at') IS NOT NULL OR json_extract(data,'$.kind')='webhook_batch')"
inline constexpr const char* kSweepExpiredSql =
    "SELECT data FROM jobs INDEXED BY jobs_ended_expiry WHERE status IN ('failed','interrupted') AND "
    "json_extract(data,'$.expires_at') IS NOT NULL AND json_extract(data,'$.expires_at')<=?1 AND " VURN_SWEEP_ENDED
    " ORDER BY json_extract(data,'$.expires_at')";
inline constexpr const char* kSweepFirstExpirySql =
    "SELECT json_extract(data,'$.expires_at') FROM jobs INDEXED BY jobs_ended_expiry WHERE status IN "
    "('failed','interrupted') AND json_extract(data,'$.expires_at') IS NOT NULL AND " VURN_SWEEP_ENDED
    " ORDER BY json_extract(data,'$.expires_at') LIMIT 1";
inline constexpr const char* kSweepRearmSql =
    "SELECT data FROM jobs INDEXED BY jobs_summary_rearm WHERE status='failed' AND "
    "json_extract(data,'$.summary_retry.failure_kind')='invalid_response' AND " VURN_SWEEP_ENDED;
inline constexpr const char* kSweepBatchesSql =
    "SELECT data FROM jobs WHERE job_kind='webhook_batch' AND status IN ('failed','interrupted') AND "
    VURN_SWEEP_ENDED;
#undef VURN_SWEEP_ENDED

// The ready time of a job left waiting for its summary until the summary
// service's configuration changes: no moment brings it due.
inline constexpr std::int64_t kParkedReadyAt = std::numeric_limits<std::int64_t>::max();

// Where a walk of the due summary jobs goes on: after this job in their order.
struct SummaryWalkPlace {
  std::int64_t created_at = 0;
  std::string id;
};
struct DueSummaryPage {
  std::vector<domain::model::Job> jobs;  // as summary_jobs_body shows them
  std::optional<SummaryWalkPlace> next;  // none: no due job follows
};

// The "pending_summary" jobs no briefing lists, and those a return-timeline
// briefing lists while it waits for its own summary; oldest first, as the
// user may see them.
[[nodiscard]] Result<std::vector<domain::model::Job>> summary_jobs_body(sqlite::Connection& connection,
                                                                        std::int64_t now_ms);
// Of summary_jobs_body's jobs, those due at `now_ms`, in the same order, from
// at most `limit` rows after `after`; read through the index of the waiting
// jobs, so that a walk reads the due rows it reaches and no others.
[[nodiscard]] Result<DueSummaryPage> due_summary_jobs_body(sqlite::Connection& connection, std::int64_t now_ms,
                                                           const std::optional<SummaryWalkPlace>& after,
                                                           std::size_t limit);
// The first ready time after `now_ms` of a job that waits for its summary;
// parked jobs have none.
[[nodiscard]] Result<std::optional<std::int64_t>> next_summary_ready_body(sqlite::Connection& connection,
                                                                          std::int64_t now_ms);
// Leaves a due job that waits for its summary, with no attempt in flight,
// waiting with `reason` until unpark_summary_jobs_body. True when changed.
[[nodiscard]] Result<bool> park_summary_job_body(sqlite::Connection& connection, std::string_view id,
                                                 const std::string& reason, std::int64_t now_ms);
// As park_summary_job_body for each of `ids` in turn, in one transaction;
// how many it parked. The first job that fails ends it with its error, the
// jobs before it parked.
[[nodiscard]] Result<std::size_t> park_summary_jobs_body(sqlite::Connection& connection,
                                                         const std::vector<std::string>& ids,
                                                         const std::string& reason, std::int64_t now_ms);
// Makes every parked job due at `now_ms`, its reason cleared; how many.
[[nodiscard]] Result<std::size_t> unpark_summary_jobs_body(sqlite::Connection& connection, std::int64_t now_ms);
// Gives every parked job the configuration's refusal that holds now, in one
// statement that reads only the parked jobs holding another reason; how
// many jobs it changed.
[[nodiscard]] Result<std::size_t> reason_parked_summary_jobs_body(sqlite::Connection& connection,
                                                                  const std::string& reason, std::int64_t now_ms);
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
[[nodiscard]] boost::asio::awaitable<Result<DueSummaryPage>> due_summary_jobs(const Database& db,
                                                                             std::optional<SummaryWalkPlace> after,
                                                                             std::size_t limit);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::int64_t>>> next_summary_ready(const Database& db,
                                                                                             std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<std::size_t>> park_summary_jobs(const Database& db,
                                                                           std::vector<std::string> ids,
                                                                           std::string reason);
[[nodiscard]] boost::asio::awaitable<Result<std::size_t>> unpark_summary_jobs(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<std::size_t>> reason_parked_summary_jobs(const Database& db,
                                                                                    std::string reason);
[[nodiscard]] boost::asio::awaitable<Result<bool>> summary_attempt_in_flight(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<bool>> sweep_summary_retries(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<bool>> set_wait_reason(const Database& db, std::string id,
                                                                   std::optional<std::string> wait_reason);
[[nodiscard]] boost::asio::awaitable<Result<void>> expire_mail_reloads(const Database& db, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::int64_t>>> summary_quiet_until(const Database& db,
                                                                                              std::int64_t now_ms);

}  // namespace vurn::storage::db_jobs
