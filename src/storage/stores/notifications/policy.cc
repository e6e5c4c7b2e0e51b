/*
 * Answers whether a stored job is bound by the sender-only policy and rewrites a due job into its
 * sender announcement. The two questions only read, through the source rules, and one of them
 * keeps its answer between calls. The rewrite loads job, source and events, checks that the rule
 * applies, then replaces the text and the state derived from it and commits, all in one
 * transaction.
 */
#include "storage/stores/notifications/policy.h"

#include "domain/json/record.h"
#include "domain/model/source.h"
#include "domain/notification_policy/notification_sender.h"
#include "domain/notification_policy/notification_source.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/job_events.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/sources/sender_only.h"
#include "storage/stores/sources/source_change.h"

#include <utility>

namespace vurn::storage::db_notifications {

using domain::model::Job;
using domain::model::JobStatus;
using domain::model::Source;

// The job's full JSON text is the subject of the kept answer, so a change in any serialized field
// asks the database again. It must be built before `job` is moved into the body.
boost::asio::awaitable<Result<bool>> notification_policy_for(const Database& db, Job job) {
  // Asked again at every delivery pass for the job on the player: the answer
  // depends on the job as given and the rows alone, and holds until either
  // changes.
  std::string subject = domain::json::to_text(job);
  auto body = [job = std::move(job)](sqlite::Connection& connection) -> Result<Kept<bool>> {
    auto sender = db_sources::job_notification_sender(connection, job);
    if (!sender) return std::unexpected(sender.error());
    return Kept<bool>{*sender};
  };
  co_return co_await db.call_kept("notification_policy", std::move(subject), 0, std::move(body));
}

boost::asio::awaitable<Result<bool>> job_is_sender_only(const Database& db, Job job) {
  auto body = [job = std::move(job)](sqlite::Connection& connection) {
    return db_sources::job_is_sender_only(connection, job);
  };
  co_return co_await db.call(std::move(body));
}

Result<bool> apply_sender_policy_body(sqlite::Connection& connection, std::string_view job_id,
                                      std::string_view language, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  auto stored = db_sources::find_source(connection, job->source_id);
  if (!stored) return std::unexpected(stored.error());
  // This and the later false returns come before the first write, so leaving without a commit
  // loses nothing.
  if (!*stored) return false;
  auto source = std::move(*stored);
  // A job with ready_at equal to now_ms is due; one millisecond later it is not yet.
  if (!source->enabled || !domain::notification_policy::notification_sender_only(*source) ||
      domain::model::is_final_status(job->status) || job->archived || job->deleted || job->handled ||
      job->ready_at > now_ms) {
    return false;
  }
  auto events = db_jobs::load_job_events(connection, *job);
  if (!events) return std::unexpected(events.error());
  if (events->empty()) return false;

  job->text = domain::notification_policy::sender_only_announcement(*source, *events, language);
  job->output_language = std::string(language);
  job->summary_mode = domain::model::SummaryMode::notification_sender;
  // Records that the text covers the job's whole event list, not just a part of it.
  job->summary_event_ids = job->event_ids;
  job->summary_retry = {};
  job->content = {};
  // Has to follow the reset of `content`, which would otherwise wipe this state.
  job->content.translation_state = domain::model::TranslationState::not_needed;
  job->speech = {};
  // The announcement is already the finished text, so the job skips "pending_summary" and goes
  // straight to the queue.
  job->status = JobStatus::queued;
  job->error.reset();
  job->wait_reason.reset();
  job->updated_at = now_ms;
  // The cached audio speaks the former text and would otherwise outlive it.
  if (auto dropped = connection.execute("DELETE FROM speech_audio WHERE job_id=?1", job->id); !dropped) {
    return std::unexpected(dropped.error());
  }
  if (auto saved = db_jobs::save_job(connection, *job); !saved) return std::unexpected(saved.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  // True is returned only after the commit succeeded, so the caller can rely on the rewrite being
  // stored.
  return true;
}

boost::asio::awaitable<Result<bool>> apply_sender_policy(const Database& db, std::string job_id,
                                                         std::string output_language) {
  auto body = [job_id = std::move(job_id), language = std::move(output_language)](sqlite::Connection& connection) {
    return apply_sender_policy_body(connection, job_id, language, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_notifications
