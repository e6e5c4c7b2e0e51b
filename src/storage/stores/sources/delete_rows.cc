/*
 * Clears away what depends on one source, step by step, stopping at the first error and leaving
 * commit or rollback to the caller. Unfinished jobs are rewritten as cancelled and not deleted, so
 * they stay readable with a reason. The source id is the only link used, so the steps also run for
 * an id that has no row.
 */
#include "storage/stores/sources/delete_rows.h"

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/automation/cancel_pending.h"
#include "storage/stores/briefings/membership.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail_setup/attempts.h"
#include "storage/stores/reminders/plans.h"

#include <string>

namespace vurn::storage::db_sources {

using domain::model::JobStatus;

namespace json = domain::json;

Result<void> delete_source_rows(sqlite::Connection& connection, std::string_view source_id, std::int64_t now_ms) {
  const std::string id(source_id);
  if (auto draft = db_mail_setup::delete_meta_key(connection, id); !draft) return draft;
  if (auto plans = db_reminders::cancel_source_reminder_plans(connection, id); !plans) return plans;
  if (auto dispatches = db_automation::cancel_pending_automation_dispatches(connection, std::nullopt, id);
      !dispatches) {
    return dispatches;
  }
  // The number of deleted rows is not looked at, so a missing source passes and its leftover jobs
  // are still cancelled.
  if (auto row = connection.execute("DELETE FROM sources WHERE id=?1", id); !row) {
    return std::unexpected(row.error());
  }
  // The four listed states count as finished and stay untouched; any other state is cancelled
  // below.
  auto jobs = sqlite::query_texts(
      connection, "SELECT data FROM jobs WHERE source_id=?1 AND status NOT IN ('completed','cancelled','skipped','expired')",
      id);
  if (!jobs) return std::unexpected(jobs.error());
  for (const std::string& data : *jobs) {
    auto job = json::from_text<domain::model::Job>(data);
    // One job that cannot be parsed fails the whole deletion, as skipping it would leave an
    // unfinished job behind.
    if (!job) return std::unexpected(job.error());
    job->status = JobStatus::cancelled;
    job->wait_reason = kSourceDeletedReason;
    job->updated_at = now_ms;
    if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return saved;
  }
  return db_briefings::invalidate_briefings_of_source(connection, id, now_ms);
}

}  // namespace vurn::storage::db_sources
