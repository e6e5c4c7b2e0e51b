#include "storage/stores/jobs/summary_result.h"

#include "domain/model/job.h"
#include "platform/wall_clock.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"

#include <algorithm>
#include <utility>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

// A briefing's summary must speak for every one of its messages.
bool covers_all(const Job& job, std::vector<std::string> covered) {
  std::vector<std::string> members = job.event_ids;
  std::ranges::sort(members);
  std::ranges::sort(covered);
  return members == covered;
}

}  // namespace

Result<bool> finish_summary_body(sqlite::Connection& connection, const SummaryClaim& claim,
                                 const ContentSummary& summary, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = load_job(connection, claim.job_id);
  if (!job && job.error().message() == kJobNotFoundText) return false;
  if (!job) return std::unexpected(job.error());
  if (job->status != "pending_summary" || job->handled || job->deleted || job->event_ids != claim.event_ids ||
      job->summary_retry.attempt_id != claim.attempt_id) {
    return false;
  }
  if (job->kind == "briefing" && !covers_all(*job, summary.summary_event_ids)) return fail(kBriefingNotCoveredText);

  job->summary_retry.attempt_id.reset();
  job->summary_retry.started_at.reset();
  job->wait_reason.reset();
  job->updated_at = now_ms;
  const bool expired = job->expires_at && *job->expires_at <= now_ms;
  if (expired) {
    job->status = "expired";
  } else {
    job->text = summary.summary;
    job->summary_event_ids = summary.summary_event_ids;
    job->mail_presentations = summary.mail_presentations;
    job->output_language = summary.output_language;
    job->content = summary.content;
    job->summary_mode = "ai";
    job->status = "queued";
    job->summary_retry.failure_kind.reset();
    job->error.reset();
  }
  if (auto saved = save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
  if (!expired) {
    domain::json::Object payload;
    payload["job_id"] = job->id;
    payload["summary"] = job->text;
    auto queued = db_automation::enqueue_automation_dispatches(
        connection, "summary.ready:" + job->id + ":" + claim.attempt_id, "summary.ready", job->source_id,
        domain::json::Value(std::move(payload)));
    if (!queued) return std::unexpected(queued.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return true;
}

boost::asio::awaitable<Result<bool>> finish_summary(const Database& db, SummaryClaim claim, ContentSummary summary) {
  auto body = [claim = std::move(claim), summary = std::move(summary)](sqlite::Connection& connection) {
    return finish_summary_body(connection, claim, summary, platform::unix_now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
