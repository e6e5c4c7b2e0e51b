#pragma once
// The read-only lists and times the workers take from the job store: the
// ready queue, the delivery walk read by change, its next wake time, the job
// to replay, the translation work list and the presence worker's candidates.
// Each body runs its statements in autocommit mode and writes nothing.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/database/ready_queue_memo.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

// Jobs waiting for a summary or for delivery that no briefing covers, oldest
// first, as they are to be shown; jobs hidden by mail visibility, and queued
// jobs whose mail is still being classified, are left out.
// `any_candidate`, when given, tells whether any job was looked at. With a
// memo, only the jobs changed since its last pass are read (see
// ReadyQueueMemo); the answer is the same. A whole read of the memo is
// done in this call.
[[nodiscard]] Result<std::vector<domain::model::Job>> queued_jobs_body(sqlite::Connection& connection,
                                                                       std::int64_t now_ms,
                                                                       bool* any_candidate = nullptr,
                                                                       ReadyQueueMemo* memo = nullptr);

// One candidate of the delivery walk, at its place in the queue's order.
// A lean one holds only what the walk's hold decision reads (see
// ReadyQueueMemo::Entry::lean): it is read whole (delivery_walk_job) before
// anything else is done with it. The job is shared with the memo: never
// null, never changed.
struct WalkJob {
  ReadyQueueMemo::Place place;
  std::shared_ptr<const domain::model::Job> job;
  bool lean = false;
};
// The delivery walk's candidates as they changed since a reader's last read.
struct WalkChanges {
  // To be given to the next read; none when every read is whole.
  std::optional<std::uint64_t> cursor;
  // `jobs` is the whole walk: what the reader kept is dropped.
  bool whole = false;
  // Candidates that came or changed since, as shown now, each once.
  std::vector<WalkJob> jobs;
  // Ids that left the walk since.
  std::vector<std::string> gone;
  // Queued events are still to be read: the answer was asked
  // with `events_held` and a backlog is pending. The next reads tell them.
  bool without_events = false;
};
// The candidates the delivery walk can act on: those of the queue but the
// jobs waiting for their summary that are not replays (until its summary
// comes, nothing of such a job can move there). With a memo and the cursor
// of the reader's last read, only the jobs the memo changed since, and
// those shown again at every pass, are given; otherwise the whole walk.
[[nodiscard]] Result<WalkChanges> delivery_walk_changes_body(sqlite::Connection& connection, std::int64_t now_ms,
                                                           ReadyQueueMemo* memo, std::optional<std::uint64_t> since);
// The same a step at a time: when the memo must be read whole, each call
// without `finish` reads a bounded number of candidates and answers none
// until the read is done, so that other jobs run between its calls. With
// `events_held` (the caller holds every queued event while a backlog is
// pending, unless its source lets urgent jobs through quiet hours), a
// backlog pending and no such source, the walk's other candidates are
// answered before more of those events than a step reads, and each call
// after reads a step of them, until their last is told.
[[nodiscard]] Result<std::optional<WalkChanges>> delivery_walk_step_body(sqlite::Connection& connection,
                                                                         std::int64_t now_ms, ReadyQueueMemo* memo,
                                                                         std::optional<std::uint64_t> since,
                                                                         bool finish, bool events_held = false);
// A candidate of the walk read whole, as the walk shows it now; none when
// the walk leaves it out.
[[nodiscard]] Result<std::optional<domain::model::Job>> delivery_walk_job_body(sqlite::Connection& connection,
                                                                              std::int64_t now_ms,
                                                                              const std::string& id);
// The earlier of a live queued job's ready time and an active reminder
// plan's next time; none when neither exists. Past times are returned as is.
[[nodiscard]] Result<std::optional<std::int64_t>> next_delivery_wake_body(sqlite::Connection& connection);
// An active reminder plan's next time alone.
[[nodiscard]] Result<std::optional<std::int64_t>> next_reminder_wake_body(sqlite::Connection& connection);
// The most recently updated completed job, not deleted, not a replay, with a
// text that is not blank.
[[nodiscard]] Result<std::optional<std::string>> last_spoken_job_id_body(sqlite::Connection& connection);
// Jobs with a translation to do, oldest first. Its last condition is the one
// of the partial index jobs_translation_open, word for word, so that the
// index serves it.
inline constexpr const char* kTranslationJobsSql =
    "SELECT data FROM jobs WHERE json_extract(data,'$.replay_of') IS NULL AND "
    "COALESCE(json_extract(data,'$.deleted'),0)=0 AND status NOT IN ('skipped','cancelled','expired') AND "
    "COALESCE(json_extract(data,'$.content.translation_state'),'') IN ('pending','running','retry','failed') "
    "ORDER BY created_at";
[[nodiscard]] Result<std::vector<domain::model::Job>> translation_jobs_body(sqlite::Connection& connection);
[[nodiscard]] Result<std::vector<domain::model::Job>> active_source_jobs_body(sqlite::Connection& connection);

[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Job>>> queued_jobs(const Database& db);
// On the handle's memo, a step at a time (see delivery_walk_step_body).
[[nodiscard]] boost::asio::awaitable<Result<WalkChanges>> delivery_walk_changes(const Database& db,
                                                                                std::optional<std::uint64_t> since,
                                                                                bool events_held = false);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::model::Job>>> delivery_walk_job(const Database& db,
                                                                                                  std::string id);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::int64_t>>> next_delivery_wake(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::int64_t>>> next_reminder_wake(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> last_spoken_job_id(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Job>>> translation_jobs(const Database& db);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Job>>> active_source_jobs(const Database& db);

}  // namespace vurn::storage::db_jobs
