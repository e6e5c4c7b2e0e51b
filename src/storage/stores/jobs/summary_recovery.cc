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
  if (job.status == JobStatus::pending_summary && job.error && retry.attempts == 0 &&
      (job.kind == JobKind::webhook_batch || job.kind == JobKind::briefing || job.kind == JobKind::event)) {
    job.status = JobStatus::failed;
    job.wait_reason = "summary_needs_attention";
    retry.failure_kind = SummaryFailureKind::legacy_failure;
    return true;
  }
  return false;
}

}  // namespace

Result<void> recover_summary_jobs_at(sqlite::Connection& connection, std::int64_t now_ms) {
  auto jobs = query_jobs(connection, "SELECT data FROM jobs WHERE status IN ('pending_summary','failed')");
  if (!jobs) return std::unexpected(jobs.error());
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
