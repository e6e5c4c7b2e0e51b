#include "storage/stores/jobs/ready_queue.h"

#include "storage/database/database.h"
#include "domain/json/record.h"
#include "storage/stores/batches/collecting.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/mail/live_decisions.h"
#include "storage/stores/mail/visibility.h"

#include <algorithm>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

// The candidates, oldest first, each with two cautious marks read by index
// lookups from the job-to-event relation, so that the JSON of events and the
// mail tables are read only for the few jobs they may concern:
//   1: an event of the job may change how it is shown: its data is not JSON,
//      it names a mail that is hidden or analysed, or a mail's notification
//      is one of the jobs that name the event;
//   2: the job is queued and an event of it may name a mail still being
//      classified (or its data is not JSON).
// A job with neither mark is shown as it is stored.
constexpr const char* kCandidates =
    "SELECT data,"
    "EXISTS(SELECT 1 FROM job_event_links k JOIN events e ON e.id=k.event_id WHERE k.job_id=jobs.id AND "
    "(NOT json_valid(e.data) OR EXISTS(SELECT 1 FROM job_event_links n JOIN mail_ledger l ON "
    "l.notification_job=n.job_id WHERE n.event_id=e.id) OR EXISTS(SELECT 1 FROM mail_visibility v WHERE "
    "v.key=json_extract(e.data,'$.mail_identity')) OR EXISTS(SELECT 1 FROM mail_ledger l WHERE "
    "l.key=json_extract(e.data,'$.mail_identity')))),"
    "status='queued' AND EXISTS(SELECT 1 FROM job_event_links k JOIN events e ON e.id=k.event_id WHERE "
    "k.job_id=jobs.id AND (NOT json_valid(e.data) OR EXISTS(SELECT 1 FROM live_mail_decisions d WHERE "
    "d.key=json_extract(e.data,'$.mail_identity') AND d.state IN ('processing','uncertain')))) "
    "FROM jobs WHERE status IN ('pending_summary','queued') AND NOT EXISTS "
    "(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id) ORDER BY created_at";

bool names_an_event_twice(const Job& job) {
  const auto& ids = job.event_ids;
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    if (std::find(ids.begin(), it, *it) != it) return true;
  }
  return false;
}

// The job as mail visibility shows it, for a job whose events no mail
// concerns: its expiry, and otherwise as stored. Jobs naming an event twice
// take the full path, which shows them in the filtered form.
Result<std::optional<Job>> show(sqlite::Connection& connection, Job job, bool may_concern_mail,
                                std::int64_t now_ms) {
  if (may_concern_mail || job.kind == "mail_review" || names_an_event_twice(job)) {
    return db_mail::apply_mail_visibility(connection, std::move(job), now_ms);
  }
  auto expires_at = db_external_batches::batch_job_expiry(connection, job);
  if (!expires_at) return std::unexpected(expires_at.error());
  job.expires_at = *expires_at;
  job.expire_if_due(now_ms);
  return std::optional<Job>(std::move(job));
}

}  // namespace

Result<std::vector<Job>> queued_jobs_body(sqlite::Connection& connection, std::int64_t now_ms, bool* any_candidate) {
  auto statement = connection.prepare(kCandidates);
  if (!statement) return std::unexpected(statement.error());
  std::vector<Job> ready;
  bool any = false;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    any = true;
    auto columns = statement->get_row<std::string, bool, bool>();
    if (!columns) return std::unexpected(columns.error());
    auto& [data, may_concern_mail, may_wait_for_mail] = *columns;
    auto job = domain::json::from_text<Job>(data);
    if (!job) return std::unexpected(job.error());
    if (may_wait_for_mail && job->status == "queued") {
      auto pending = db_mail::live_mail_pending_for_events(connection, *job);
      if (!pending) return std::unexpected(pending.error());
      if (*pending) continue;
    }
    auto shown = show(connection, std::move(*job), may_concern_mail, now_ms);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) ready.push_back(std::move(**shown));
  }
  if (any_candidate != nullptr) *any_candidate = any;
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
