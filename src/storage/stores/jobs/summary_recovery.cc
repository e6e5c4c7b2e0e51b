/*
 * Selects jobs whose stored JSON shows a mail re-read, an attempt or an old error left open,
 * repairs each one in memory and saves it back. Index and select share one macro for their
 * condition, which has to keep matching the tests in repair(): a job the text leaves out is never
 * loaded, so it is never repaired.
 */
#include "storage/stores/jobs/summary_recovery.h"

#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/jobs/save_job.h"

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::SummaryFailureKind;

// Whether the job needed repair; changes it in place when so.
bool repair(Job& job, std::int64_t now_ms) {
  auto& retry = job.summary_retry;
  // The re-read is tested first, so a job with both ids set fails for attention instead of being
  // scheduled again.
  if (retry.mail_reload_id) {
    retry.mail_reload_id.reset();
    retry.mail_reload_started_at.reset();
    retry.mail_reload_error = "上次原文重读已中断，请重试";
    retry.failure_kind = SummaryFailureKind::mail_read;
    job.status = JobStatus::failed;
    job.wait_reason = "summary_needs_attention";
    return true;
  }
  if (retry.attempt_id) {
    domain::model::SummaryRetry::schedule(job, domain::model::provider_timeout_failure(), now_ms);
    return true;
  }
  // A pending briefing with an error and 0 attempts fails here; with 1 attempt it is left to wait.
  if (job.status == JobStatus::pending_summary && job.error && retry.attempts == 0 &&
      (job.kind == JobKind::webhook_batch || job.kind == JobKind::briefing || job.kind == JobKind::event)) {
    job.status = JobStatus::failed;
    job.wait_reason = "summary_needs_attention";
    retry.failure_kind = SummaryFailureKind::legacy_failure;
    return true;
  }
  return false;
}

// The jobs repair() may change, in the terms of their partial index, so
// that a start reads these few and not every job that waits or failed.
#define VURN_SUMMARY_RECOVERY_WHERE                                                                         \
  "status IN ('pending_summary','failed') AND (json_extract(data,'$.summary_retry.mail_reload_id') IS NOT " \
  "NULL OR json_extract(data,'$.summary_retry.attempt_id') IS NOT NULL OR (status='pending_summary' AND "   \
  "json_extract(data,'$.error') IS NOT NULL AND COALESCE(json_extract(data,'$.summary_retry.attempts'),0)=0 " \
  "AND json_extract(data,'$.kind') IN ('webhook_batch','briefing','event')))"

}  // namespace

const char* const kSummaryRecoveryIndexSql =
    "CREATE INDEX IF NOT EXISTS jobs_summary_recovery ON jobs(id) WHERE " VURN_SUMMARY_RECOVERY_WHERE;
// INDEXED BY makes SQLite reject the statement when the index is missing or unusable, so the index
// has to be created first.
const char* const kSummaryRecoverySql =
    "SELECT data FROM jobs INDEXED BY jobs_summary_recovery WHERE " VURN_SUMMARY_RECOVERY_WHERE;
#undef VURN_SUMMARY_RECOVERY_WHERE

Result<void> recover_summary_jobs_at(sqlite::Connection& connection, std::int64_t now_ms) {
  if (auto made = connection.execute_batch(kSummaryRecoveryIndexSql); !made) return made;
  auto jobs = query_jobs(connection, kSummaryRecoverySql);
  if (!jobs) return std::unexpected(jobs.error());
  // No transaction is opened around this loop; each repaired job is saved by its own call.
  for (Job& job : *jobs) {
    if (!repair(job, now_ms)) continue;
    if (auto saved = save_job_at(connection, job, now_ms); !saved) return saved;
  }
  return {};
}

Result<void> recover_summary_jobs(sqlite::Connection& connection) {
  return recover_summary_jobs_at(connection, connection.clock().now_ms());
}

}  // namespace vurn::storage::db_jobs
