/*
 * Finishes a job whose speech has been delivered: it settles the originals of a briefing, counts
 * the playback run, saves the job and raises the automation trigger. All of it happens in one
 * transaction, so the completed job and its dispatches are stored together or not at all.
 */
#include "storage/stores/playback/completion.h"

#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/briefings/validation.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/playback/runs.h"

#include <utility>

namespace vurn::storage::db_playback {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

// Gives every member job of the briefing the same delivery time and marks it as delivered through
// the briefing. The first failed save stops the loop, and the caller then returns without
// committing.
Result<void> complete_originals(sqlite::Connection& connection, const Job& briefing, std::int64_t now_ms) {
  auto originals = db_briefings::briefing_member_jobs(connection, briefing.id);
  if (!originals) return std::unexpected(originals.error());
  for (Job& original : *originals) {
    original.status = JobStatus::completed;
    original.delivery_mode = domain::model::DeliveryMode::briefing;
    original.delivered_at = now_ms;
    original.wait_reason = kSpokenInBriefingReason;
    original.error.reset();
    original.updated_at = now_ms;
    if (auto saved = db_jobs::save_job_at(connection, original, now_ms); !saved) return saved;
  }
  return {};
}

}  // namespace

// True means that this call completed a job that is not a replay. False does not mean that nothing
// was written: a reset briefing, a cancelled job and a completed replay all commit and return
// false.
Result<bool> complete_briefing(sqlite::Connection& connection, std::string_view job_id, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  // Makes a repeated call harmless: a job already final or handled is neither saved again nor
  // raises the trigger twice.
  if (domain::model::is_final_status(job->status) || job->handled) return false;
  if (job->kind == JobKind::briefing) {
    // Runs before the originals are touched, so members are not marked as spoken for a briefing
    // that no longer holds.
    auto current = db_briefings::validate_briefing_members_at(connection, job->id, now_ms);
    if (!current) return std::unexpected(current.error());
    if (!*current) {
      // The reset is kept.
      if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
      return false;
    }
    if (auto completed = complete_originals(connection, *job, now_ms); !completed) {
      return std::unexpected(completed.error());
    }
  }
  auto counted = complete_playback_run(connection, *job, now_ms);
  if (!counted) return std::unexpected(counted.error());
  // A run that was not counted turns the job into a cancelled one, and no trigger is raised.
  if (!*counted) {
    job->status = JobStatus::cancelled;
    if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return false;
  }
  job->status = JobStatus::completed;
  // A mode already set is kept; audio is filled in just for a job that has a playback run.
  if (!job->delivery_mode && !job->playback_run_id.empty()) job->delivery_mode = domain::model::DeliveryMode::audio;
  job->delivered_at = now_ms;
  job->wait_reason.reset();
  job->error.reset();
  job->updated_at = now_ms;
  if (auto saved = db_jobs::save_job_at(connection, *job, now_ms); !saved) return std::unexpected(saved.error());
  // Replays and caption tests complete without starting automations.
  if (!job->replay_of && job->kind != JobKind::caption_test) {
    domain::json::Object payload{{"job_id", domain::json::Value(job->id)}};
    // The key joins trigger, job id and run id, so job j1 played in runs r1 and r2 gives two
    // different keys.
    auto raised = db_automation::enqueue_automation_dispatches(
        connection, std::string(kSpeechCompletedTrigger) + ":" + job->id + ":" + job->playback_run_id,
        kSpeechCompletedTrigger, job->source_id, domain::json::Value(std::move(payload)));
    if (!raised) return std::unexpected(raised.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return !job->replay_of;
}

// The time is read when the job runs on the connection, not when the call is made, so time spent
// waiting does not date the delivery too early.
boost::asio::awaitable<Result<bool>> complete_briefing(const Database& db, std::string job_id) {
  auto body = [job_id = std::move(job_id)](sqlite::Connection& connection) {
    return complete_briefing(connection, job_id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_playback
