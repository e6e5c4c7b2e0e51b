/*
 * Checks a finished summary against the job as stored now, then writes the job and its automation
 * event together. finish_summary moves its arguments into a body that the database runs with a
 * connection, and finish_summary_body works there: first whether the attempt still owns the job,
 * then expiry, then coverage and source, and only then the changes. Each return before the commit
 * leaves the transaction to roll back, so a refused summary leaves no partial write.
 */
#include "storage/stores/jobs/summary_result.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/job.h"
#include "domain/notification_policy/notification_source.h"
#include "domain/operation/fingerprint.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/database/row_queries.h"
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/batches/collecting.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"

#include <algorithm>
#include <utility>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

// A briefing's summary must speak for every one of its messages.
bool covers_all(const Job& job, std::vector<std::string> covered) {
  // Sorted copies make the order irrelevant, but duplicates still count: b, a covers a, b, while
  // a, b, b does not.
  std::vector<std::string> members = job.event_ids;
  std::ranges::sort(members);
  std::ranges::sort(covered);
  return members == covered;
}

// Whether the source of an event job still takes the AI summary; jobs of
// other kinds always do.
Result<bool> source_takes_summary(sqlite::Connection& connection, const Job& job) {
  if (!domain::model::has_source_summary(job.kind)) return true;
  auto data = db::select_source_data(connection, job.source_id);
  if (!data) return std::unexpected(data.error());
  // A source without stored data counts as one that takes no summary, not as an error.
  if (!*data) return false;
  auto source = domain::json::from_text<domain::model::Source>(**data);
  if (!source) return std::unexpected(source.error());
  return domain::notification_policy::source_accepts_ai_summary(*source);
}

}  // namespace

std::string summary_event_key(std::string_view job_id, const std::vector<std::string>& event_ids,
                              std::string_view text) {
  // The ids keep their order and their own nested array, so a, b and b, a give different keys, and
  // so do a, b and ab.
  domain::json::Array ids;
  for (const std::string& id : event_ids) ids.emplace_back(id);
  domain::json::Array key{domain::json::Value(std::string(job_id)), domain::json::Value(std::move(ids)),
                          domain::json::Value(std::string(text))};
  return domain::operation::sha256_hex(domain::json::to_text(domain::json::Value(std::move(key))));
}

Result<bool> finish_summary_body(sqlite::Connection& connection, const SummaryClaim& claim,
                                 const ContentSummary& summary, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = load_job(connection, claim.job_id);
  // A job that is gone is an ordinary refusal; any other load error is passed on.
  if (!job && job.error().is(ErrorKind::not_found)) return false;
  if (!job) return std::unexpected(job.error());
  // The event ids must match in order too. A job whose attempt id was cleared equals no claim, not
  // even one with an empty id, so finishing the same claim twice is refused the second time.
  if (job->status != JobStatus::pending_summary || job->handled || job->deleted || job->event_ids != claim.event_ids ||
      job->summary_retry.attempt_id != claim.attempt_id) {
    return false;
  }
  if (auto refreshed = db_external_batches::refresh_batch_expiry(connection, *job); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  // The limit is inclusive: with expires_at 1000 the job is expired at 1000. This has to follow
  // the refresh above, which works on the same job.
  const bool expired = job->expires_at && *job->expires_at <= now_ms;
  if (!expired) {
    if (job->kind == JobKind::briefing && !covers_all(*job, summary.summary_event_ids)) {
      return fail(kBriefingNotCoveredText);
    }
    auto takes = source_takes_summary(connection, *job);
    if (!takes) return std::unexpected(takes.error());
    if (!*takes) return false;
  }
  // Both outcomes end the attempt; an expired job otherwise keeps its old text, error and failure
  // kind.
  job->summary_retry.attempt_id.reset();
  job->summary_retry.started_at.reset();
  job->wait_reason.reset();
  job->updated_at = now_ms;
  if (expired) {
    job->status = JobStatus::expired;
  } else {
    job->text = summary.summary;
    job->summary_event_ids = summary.summary_event_ids;
    job->mail_presentations = summary.mail_presentations;
    job->output_language = summary.output_language;
    job->content = summary.content;
    job->summary_mode = domain::model::SummaryMode::ai;
    job->status = JobStatus::queued;
    job->summary_retry.failure_kind.reset();
    job->error.reset();
  }
  if (auto saved = save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
  // The event is queued on the same connection before the commit, so a failure here also undoes
  // the saved job.
  if (!expired) {
    domain::json::Object payload;
    payload["job_id"] = job->id;
    payload["summary"] = job->text;
    const std::string key =
        claim.attempt_id.empty() ? summary_event_key(job->id, job->event_ids, job->text) : claim.attempt_id;
    auto queued = db_automation::enqueue_automation_dispatches(
        connection, "summary.ready:" + key, "summary.ready", job->source_id,
        domain::json::Value(std::move(payload)));
    if (!queued) return std::unexpected(queued.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  // True means the attempt was settled, which includes a job that expired without taking the
  // summary.
  return true;
}

boost::asio::awaitable<Result<bool>> finish_summary(const Database& db, SummaryClaim claim, ContentSummary summary) {
  auto body = [claim = std::move(claim), summary = std::move(summary)](sqlite::Connection& connection) {
    // The clock is read when the body runs, so time spent waiting for the database counts towards
    // expiry.
    return finish_summary_body(connection, claim, summary, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
