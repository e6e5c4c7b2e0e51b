#include "storage/stores/jobs/ready_queue.h"

#include "storage/database/database.h"
#include "domain/json/record.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/mail/live_decisions.h"
#include "storage/stores/mail/visibility.h"

#include <algorithm>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

}  // namespace

Result<std::vector<Job>> queued_jobs_body(sqlite::Connection& connection, std::int64_t now_ms, bool* any_candidate) {
  auto candidates = query_jobs(connection,
                                   "SELECT data FROM jobs WHERE status IN ('pending_summary','queued') AND NOT EXISTS "
                                   "(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id) ORDER BY "
                                   "created_at");
  if (!candidates) return std::unexpected(candidates.error());
  if (any_candidate != nullptr) *any_candidate = !candidates->empty();
  std::vector<Job> ready;
  for (Job& job : *candidates) {
    if (job.status == "queued") {
      auto pending = db_mail::live_mail_pending_for_events(connection, job);
      if (!pending) return std::unexpected(pending.error());
      if (*pending) continue;
    }
    auto shown = db_mail::apply_mail_visibility(connection, std::move(job), now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) ready.push_back(std::move(**shown));
  }
  return ready;
}

Result<std::optional<std::int64_t>> next_delivery_wake_body(sqlite::Connection& connection) {
  auto job = connection.query_row<std::optional<std::int64_t>>(
      "SELECT MIN(ready_at) FROM jobs WHERE status='queued' AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND "
      "COALESCE(json_extract(data,'$.handled'),0)=0");
  if (!job) return std::unexpected(job.error());
  auto plan = connection.query_row<std::optional<std::int64_t>>(
      "SELECT MIN(CAST(json_extract(data,'$.next_at') AS INTEGER)) FROM reminder_plans WHERE "
      "json_extract(data,'$.next_at') IS NOT NULL AND COALESCE(json_extract(data,'$.paused'),0)=0 AND "
      "COALESCE(json_extract(data,'$.cancelled'),0)=0");
  if (!plan) return std::unexpected(plan.error());
  if (*job && *plan) return std::min(**job, **plan);
  return *job ? *job : *plan;
}

Result<std::optional<std::string>> last_spoken_job_id_body(sqlite::Connection& connection) {
  return connection.query_optional<std::string>(
      "SELECT id FROM jobs WHERE status='completed' AND COALESCE(json_extract(data,'$.deleted'),0)=0 AND "
      "json_extract(data,'$.replay_of') IS NULL AND length(trim(COALESCE(json_extract(data,'$.text'),'')))>0 ORDER "
      "BY COALESCE(json_extract(data,'$.updated_at'),created_at) DESC, id DESC LIMIT 1");
}

Result<std::vector<Job>> translation_jobs_body(sqlite::Connection& connection) {
  return query_jobs(connection, kTranslationJobsSql);
}

Result<std::vector<Job>> active_source_jobs_body(sqlite::Connection& connection) {
  return query_jobs(
      connection,
      "SELECT j.data FROM jobs j JOIN sources s ON s.id=j.source_id WHERE j.status IN "
      "('pending_summary','queued','synthesizing','playing','paused') AND COALESCE(json_extract(j.data,'$.deleted'),0)"
      "=0 AND COALESCE(json_extract(j.data,'$.archived'),0)=0 AND COALESCE(json_extract(j.data,'$.handled'),0)=0 AND "
      "COALESCE(json_extract(s.data,'$.enabled'),0)=1 AND (json_extract(j.data,'$.kind') NOT IN "
      "('event','webhook_batch') OR COALESCE(json_extract(s.data,'$.summary_enabled'),0)=1) AND "
      "(json_extract(j.data,'$.replay_of') IS NULL OR EXISTS(SELECT 1 FROM jobs original WHERE "
      "original.id=json_extract(j.data,'$.replay_of') AND COALESCE(json_extract(original.data,'$.deleted'),0)=0))");
}

boost::asio::awaitable<Result<std::vector<Job>>> queued_jobs(const Database& db) {
  // Asked on every delivery pass. No candidate at all is an answer for any
  // time, kept while no row changed; a list of candidates depends on the time.
  auto body = [](sqlite::Connection& connection) -> Result<Kept<std::vector<Job>>> {
    bool any_candidate = false;
    auto ready = queued_jobs_body(connection, connection.clock().now_ms(), &any_candidate);
    if (!ready) return std::unexpected(ready.error());
    return Kept<std::vector<Job>>{std::move(*ready), !any_candidate};
  };
  co_return co_await db.call_kept("queued_jobs", 0, std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::int64_t>>> next_delivery_wake(const Database& db) {
  auto body = [](sqlite::Connection& connection) -> Result<Kept<std::optional<std::int64_t>>> {
    auto wake = next_delivery_wake_body(connection);
    if (!wake) return std::unexpected(wake.error());
    return Kept<std::optional<std::int64_t>>{*wake};
  };
  co_return co_await db.call_kept("next_delivery_wake", 0, std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::string>>> last_spoken_job_id(const Database& db) {
  co_return co_await db.call(&last_spoken_job_id_body);
}

boost::asio::awaitable<Result<std::vector<Job>>> translation_jobs(const Database& db) {
  auto body = [](sqlite::Connection& connection) -> Result<Kept<std::vector<Job>>> {
    auto jobs = translation_jobs_body(connection);
    if (!jobs) return std::unexpected(jobs.error());
    return Kept<std::vector<Job>>{std::move(*jobs)};
  };
  co_return co_await db.call_kept("translation_jobs", 0, std::move(body));
}

boost::asio::awaitable<Result<std::vector<Job>>> active_source_jobs(const Database& db) {
  co_return co_await db.call(&active_source_jobs_body);
}

}  // namespace vurn::storage::db_jobs
