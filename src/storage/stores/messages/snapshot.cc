#include "storage/stores/messages/snapshot.h"

#include <utility>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/wall_clock.h"
#include "storage/database/database.h"
#include "storage/database/query_json_rows.h"
#include "storage/sqlite/engine.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/messages/list.h"
#include "storage/stores/playback/runs.h"

namespace vurn::storage::db_messages {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;

namespace {

constexpr const char* kVisibleJobsWhere =
    "COALESCE(json_extract(data,'$.deleted'),0)=0 AND json_extract(data,'$.replay_of') IS NULL AND NOT "
    "EXISTS(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id)";

std::string visible_jobs_sql(const char* tail) {
  return std::string("SELECT data FROM jobs WHERE ") + kVisibleJobsWhere + tail;
}

std::int64_t clock_now() {
  const std::int64_t now = platform::unix_now_ms();
  return now < 0 ? 0 : now;
}

Result<JobCounts> recount(sqlite::Connection& connection, std::int64_t now_ms) {
  auto statement = connection.prepare(visible_jobs_sql(""));
  if (!statement) return std::unexpected(statement.error());
  auto pending = connection.query_row<std::int64_t>("SELECT count(*) FROM agent_activity WHERE pending=1");
  if (!pending) return std::unexpected(pending.error());
  JobCounts counts;
  counts.agent_pending = *pending < 0 ? 0 : static_cast<std::uint64_t>(*pending);
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto data = statement->get<std::string>(0);
    if (!data) return std::unexpected(data.error());
    auto job = json::from_text<Job>(*data);
    if (!job) return std::unexpected(job.error());
    auto shown = db_mail::apply_mail_visibility(connection, std::move(*job), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) counts.add(**shown, now_ms);
  }
  return counts;
}

}  // namespace

Result<JobCounts> job_snapshot_body(sqlite::Connection& connection, SnapshotCache& cache, std::int64_t now_ms) {
  const std::int64_t total_changes = sqlite::total_changes(connection);
  auto version = connection.query_row<std::int64_t>("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  if (auto cached = cache.fresh(total_changes, *version, now_ms)) return std::move(*cached);
  auto counts = recount(connection, now_ms);
  if (!counts) return std::unexpected(counts.error());
  cache.store(SnapshotCache::Entry{total_changes, *version, *counts});
  return counts;
}

boost::asio::awaitable<Result<JobCounts>> job_snapshot(const Database& db) {
  SnapshotCache* cache = &db.snapshot_cache();  // lives as long as any copy of the handle
  auto body = [cache](sqlite::Connection& connection) { return job_snapshot_body(connection, *cache, clock_now()); };
  co_return co_await db.call(std::move(body));
}

Result<std::vector<Job>> snapshot_visible_jobs_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto stored = query_json_rows(connection, visible_jobs_sql(" ORDER BY created_at DESC"),
                                [](std::string_view text) { return json::from_text<Job>(text); });
  if (!stored) return std::unexpected(stored.error());
  std::vector<Job> jobs;
  jobs.reserve(stored->size());
  for (Job& job : *stored) {
    auto shown = db_mail::apply_mail_visibility(connection, std::move(job), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (!*shown) continue;
    auto history = db_playback::playback_history(connection, (*shown)->id);
    if (!history) return std::unexpected(history.error());
    (*shown)->playback_history = std::move(*history);
    jobs.push_back(std::move(**shown));
  }
  return jobs;
}

boost::asio::awaitable<Result<std::vector<Job>>> snapshot_visible_jobs(const Database& db) {
  co_return co_await db.call(
      [](sqlite::Connection& connection) { return snapshot_visible_jobs_body(connection, clock_now()); });
}

Result<json::Array> snapshot_message_rows_body(sqlite::Connection& connection, const std::vector<std::string>& job_ids,
                                               std::int64_t now_ms) {
  json::Array rows;
  for (const std::string& id : job_ids) {
    auto job = db_jobs::load_job(connection, id);
    if (!job || job->deleted) continue;
    auto shown = db_mail::apply_mail_visibility(connection, std::move(*job), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (!*shown) continue;
    auto row = job_message_row(std::move(**shown), std::nullopt);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

boost::asio::awaitable<Result<json::Array>> snapshot_message_rows(const Database& db,
                                                                  std::vector<std::string> job_ids) {
  auto body = [job_ids = std::move(job_ids)](sqlite::Connection& connection) {
    return snapshot_message_rows_body(connection, job_ids, clock_now());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::vector<EventRecord>>> events_of_jobs(const Database& db,
                                                                        std::vector<std::string> job_ids) {
  json::Array ids;
  for (std::string& id : job_ids) ids.emplace_back(std::move(id));
  auto body = [ids = json::to_text(json::Value(std::move(ids)))](sqlite::Connection& connection) {
    return query_json_rows(
        connection,
        "SELECT data FROM events WHERE EXISTS(SELECT 1 FROM jobs j, json_each(j.data,'$.event_ids') e WHERE "
        "j.id IN (SELECT value FROM json_each(?1)) AND e.value=events.id AND "
        "COALESCE(json_extract(j.data,'$.deleted'),0)=0) ORDER BY created_at DESC",
        [](std::string_view text) { return json::from_text<EventRecord>(text); }, ids);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_messages
