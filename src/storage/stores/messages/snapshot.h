#pragma once
// What the user-interface snapshot reads of the jobs: the counters of the
// visible jobs (cached in the database handle until the database changes or
// a counted job expires), every visible job with its playback history, the
// list items of chosen jobs and the events of chosen jobs. Reads only; one
// database job each.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "storage/database/snapshot_cache.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_messages {

// The counters at `now_ms`: the cached ones when the connection's change
// counter and the data version are those they were counted at and none of
// their jobs has expired since; otherwise the sum of the visible jobs'
// parts, with the parts of the jobs that changed since counted again (all of
// them at the first count, or after another connection wrote), stored on
// success.
[[nodiscard]] Result<JobCounts> job_snapshot_body(sqlite::Connection& connection, SnapshotCache& cache,
                                                  std::int64_t now_ms);
// One step of it: the counters once the tally is up to date; none while a
// whole count or changes are left to read. A step reads a bounded number of
// jobs, and their events, and ends early once another job waits.
[[nodiscard]] Result<std::optional<JobCounts>> job_snapshot_step(sqlite::Connection& connection,
                                                                 SnapshotCache& cache, std::int64_t now_ms);
// The same in one job a step: a whole count reads a bounded number of jobs a
// job, so that other jobs run between its steps. Until the first whole count
// of the handle has ended, a call answers after one step with the counters
// the last whole count kept (each keeps them in `meta`), where there are
// such; settle_job_counts ends that count.
[[nodiscard]] boost::asio::awaitable<Result<JobCounts>> job_snapshot(const Database& db);
// job_snapshot in two halves: its first step inside the caller's job, then,
// when that gave no counters, the steps after it.
[[nodiscard]] Result<std::optional<JobCounts>> first_job_snapshot_step(sqlite::Connection& connection,
                                                                       SnapshotCache& cache);
[[nodiscard]] boost::asio::awaitable<Result<JobCounts>> job_snapshot_after_first_step(const Database& db);
// Counts until the counters are exact; true when provisional counters were
// answered before (their readers should read again).
[[nodiscard]] boost::asio::awaitable<Result<bool>> settle_job_counts(const Database& db);

// Whether any visible job counts in `active` of the counters at `now_ms`,
// read from the open jobs only and ending at the first; the cache is not
// touched. What the start-up asks before it marks a backlog.
[[nodiscard]] Result<bool> any_active_job_body(sqlite::Connection& connection, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<bool>> any_active_job(const Database& db);
// The statement it reads the candidates with.
std::string open_jobs_sql();

// Every visible job as the viewer sees it, newest first, with its playback
// history; no limit.
[[nodiscard]] Result<std::vector<domain::model::Job>> snapshot_visible_jobs_body(sqlite::Connection& connection,
                                                                                 std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Job>>> snapshot_visible_jobs(const Database& db);

// The list items of these jobs in the order given; an id that is unknown,
// unreadable, deleted or hidden yields no item.
[[nodiscard]] Result<domain::json::Array> snapshot_message_rows_body(sqlite::Connection& connection,
                                                                     const std::vector<std::string>& job_ids,
                                                                     std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<domain::json::Array>> snapshot_message_rows(
    const Database& db, std::vector<std::string> job_ids);

// Every event that one of these jobs, when not deleted, names; once each,
// newest first.
[[nodiscard]] Result<std::vector<domain::model::EventRecord>> events_of_jobs_body(
    sqlite::Connection& connection, const std::vector<std::string>& job_ids);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::EventRecord>>> events_of_jobs(
    const Database& db, std::vector<std::string> job_ids);

}  // namespace vurn::storage::db_messages
