/*
 * Turns due plans into jobs in one pass: the due rows are read and decoded first, then served one
 * after another inside the same transaction. For a plan, serving either makes a job and an
 * occurrence row or leaves without one, and moves or clears `next_at` where the plan has to
 * advance or end. The occurrence rows link jobs back to their plan, and a later pass uses them to
 * see whether a job is still open. The coroutine wraps the pass for the database and adds the time
 * until which an answer of "nothing made" holds.
 */
#include "storage/stores/reminders/occurrences.h"

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/reminders/plans.h"
#include "storage/stores/reminders/schedule.h"
#include "storage/stores/sources/data_rows.h"
#include "storage/stores/sources/source_change.h"

#include <string>
#include <utility>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::Plan;
using domain::model::Source;
namespace json = domain::json;

// Copies title and text out of the plan as it is now; the job keeps them in its own row. Its four
// times are all `now_ms`, not the time for which the occurrence was planned. A failure to get a
// random id is the one error.
Result<Job> occurrence_job(const Plan& plan, const Source& source, std::int64_t now_ms) {
  auto id = platform::random_uuid_v4();
  if (!id) return fail(db::kRandomUnavailableText);
  Job job;
  job.id = std::move(*id);
  job.source_id = source.id;
  job.source_name = source.name;
  job.kind = JobKind::reminder;
  job.title = plan.input.title;
  job.text = job.original_text = plan.input.text;
  job.status = JobStatus::queued;
  job.priority = domain::model::Priority::normal;
  job.sensitivity = "normal";
  job.created_at = job.updated_at = job.ready_at = job.merge_until = now_ms;
  return job;
}

// Makes the plan's job, or skips or finishes the plan; true when a job was made.
Result<bool> serve_plan(sqlite::Connection& connection, Plan& plan, std::int64_t now_ms) {
  // The occurrence row below dereferences `next_at`, so a plan without one must leave here.
  if (!plan.next_at) return false;
  auto stored = db_sources::find_source(connection, plan.source_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return false;
  auto source = std::move(*stored);
  if (!source->enabled) return false;

  // An end equal to `now_ms` still lets the occurrence through. Once the end has passed, the
  // cleared `next_at` is saved and takes the plan out of the due query for good, unless an edit or
  // a resume sets a new one.
  if (plan.input.end.until) {
    auto until = reminder_time_hint(*plan.input.end.until);
    if (until && *until < now_ms) {
      plan.next_at.reset();
      if (auto saved = save_reminder_plan(connection, plan); !saved) return std::unexpected(saved.error());
      return false;
    }
  }
  // A job counts as open while it is neither handled nor deleted and its status is none of the
  // five listed.
  auto open = connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM reminder_occurrences o JOIN jobs j ON j.id=o.job_id WHERE o.plan_id=?1 AND "
      "json_extract(j.data,'$.handled')=0 AND json_extract(j.data,'$.deleted')=0 AND j.status NOT IN "
      "('cancelled','skipped','expired','completed','interrupted'))",
      plan.id);
  if (!open) return std::unexpected(open.error());
  if (*open) {  // this occurrence is skipped; `emitted` stays
    // A skip does not use up the plan's count: with a count of 3 and `emitted` at 1, two jobs are
    // still to come. Searching from `now_ms + 1` keeps the time being skipped from being found
    // again.
    auto next = next_plan_time(plan.input.schedule, plan.input.end, now_ms + 1, plan.emitted);
    if (!next) return std::unexpected(next.error());
    plan.next_at = *next;
    if (auto saved = save_reminder_plan(connection, plan); !saved) return std::unexpected(saved.error());
    return false;
  }

  auto job = occurrence_job(plan, *source, now_ms);
  if (!job) return std::unexpected(job.error());
  if (auto saved = db_jobs::save_job(connection, *job); !saved) return std::unexpected(saved.error());
  // Must run before the two updates below: the row takes `emitted` as a number starting at 0 and
  // the planned time still in `next_at`. A plan's first job is therefore stored with 0, its second
  // with 1.
  auto inserted = connection.execute("INSERT INTO reminder_occurrences VALUES(?1,?2,?3,?4)", job->id, plan.id,
                                     static_cast<std::int64_t>(plan.emitted), *plan.next_at);
  if (!inserted) return std::unexpected(inserted.error());
  plan.emitted += 1;
  // `emitted` already includes the new job here, so the count limit is judged with it. No further
  // time leaves `next_at` empty, which finishes the plan.
  auto next = next_plan_time(plan.input.schedule, plan.input.end, now_ms + 1, plan.emitted);
  if (!next) return std::unexpected(next.error());
  plan.next_at = *next;
  if (auto saved = save_reminder_plan(connection, plan); !saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace

// `source_id` is stored twice: cancelling and listing filter on the column, while the due queries
// join on the value inside the data.
Result<void> save_reminder_plan(sqlite::Connection& connection, const Plan& plan) {
  auto written = connection.execute(
      "INSERT INTO reminder_plans VALUES(?1,?2,?3) ON CONFLICT(id) DO UPDATE SET data=excluded.data", plan.id,
      plan.source_id, json::to_text(plan));
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<std::uint32_t> emit_due_reminders_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // A plan without a next time drops out by itself, since NULL <= n is not true in SQL. Due plans
  // beyond the limit keep their past `next_at` and stay due for a later pass.
  auto rows = db_sources::data_rows(
      connection,
      "SELECT r.data FROM reminder_plans r JOIN sources s ON s.id = json_extract(r.data,'$.source_id') WHERE "
      "json_extract(s.data,'$.enabled')=1 AND json_extract(r.data,'$.paused')=0 AND "
      "json_extract(r.data,'$.cancelled')=0 AND json_extract(r.data,'$.next_at')<=" +
          std::to_string(now_ms) + " LIMIT " + std::to_string(kMaxDuePlans));
  if (!rows) return std::unexpected(rows.error());
  auto plans = decode_plans(*rows);
  if (!plans) return std::unexpected(plans.error());
  std::uint32_t made = 0;
  for (Plan& plan : *plans) {
    auto served = serve_plan(connection, plan, now_ms);
    if (!served) return std::unexpected(served.error());
    if (*served) ++made;
  }
  // Every earlier return leaves the transaction uncommitted, so one failing plan undoes the jobs
  // of those before it.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return made;
}

namespace {

// The earliest time at which a plan of an enabled source falls due.
Result<std::optional<std::int64_t>> next_due_reminder_at(sqlite::Connection& connection) {
  // MIN yields one row even when nothing matches, with NULL as the empty optional. The conditions
  // have to stay in step with the due query above, or the kept answer could outlast a plan that
  // falls due.
  return connection.query_row<std::optional<std::int64_t>>(
      "SELECT MIN(CAST(json_extract(r.data,'$.next_at') AS INTEGER)) FROM reminder_plans r JOIN sources s ON s.id = "
      "json_extract(r.data,'$.source_id') WHERE json_extract(s.data,'$.enabled')=1 AND "
      "json_extract(r.data,'$.paused')=0 AND json_extract(r.data,'$.cancelled')=0 AND "
      "json_extract(r.data,'$.next_at') IS NOT NULL");
}

}  // namespace

boost::asio::awaitable<Result<bool>> emit_due_reminders(const Database& db, std::int64_t now_ms) {
  // Asked on every delivery pass. A pass that made nothing and changed no row
  // answers the same until the next plan falls due.
  auto body = [now_ms](sqlite::Connection& connection) -> Result<Kept<bool>> {
    auto made = emit_due_reminders_body(connection, now_ms);
    if (!made) return std::unexpected(made.error());
    if (*made > 0) return Kept<bool>{true, false};
    auto next = next_due_reminder_at(connection);
    // The pass is committed by now, so a failed lookup is not reported as an error.
    if (!next) return Kept<bool>{false, false};
    // A plan may still be overdue, for instance one left over by the limit, and then the time is
    // raised to now: next 500 at `now_ms` 800 gives 800. Without a next plan no time is given.
    return Kept<bool>{false, true, *next ? std::optional<std::int64_t>(std::max(**next, now_ms)) : std::nullopt};
  };
  co_return co_await db.call_kept("due_reminders", now_ms, std::move(body));
}

}  // namespace vurn::storage::db_reminders
