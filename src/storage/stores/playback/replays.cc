#include "storage/stores/playback/replays.h"

#include "domain/text/white_space.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/playback/query_jobs.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/playback/runs.h"
#include "storage/stores/sources/sender_only.h"

#include <utility>

namespace vurn::storage::db_playback {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

Result<std::string> new_uuid() {
  auto id = platform::random_uuid_v4();
  if (!id) return fail(db::kRandomUnavailableText);
  return *std::move(id);
}

Result<void> record_resources(sqlite::Connection& connection, const std::optional<std::string>& operation_id,
                              const Job& replay, std::string_view relation) {
  if (auto ok = db_operations::record_operation_resource(connection, operation_id, "job", replay.id, relation); !ok) {
    return ok;
  }
  return db_operations::record_operation_resource(connection, operation_id, "playback_run", replay.playback_run_id,
                                                  relation);
}

// Queues the pending replay again (a playing one is left as it is).
Result<void> requeue_replay(sqlite::Connection& connection, Job& replay, std::int64_t now_ms) {
  replay.content.translation_state = domain::model::TranslationState::not_needed;
  replay.content.reading = {};
  const auto status = replay.status.value();
  if (status == JobStatus::paused || status == JobStatus::playing || status == JobStatus::synthesizing) return {};
  const bool stopped = replay.status == JobStatus::skipped || replay.status == JobStatus::cancelled;
  replay.status = JobStatus::queued;
  replay.error.reset();
  replay.ready_at = now_ms;
  if (stopped && replay.speech.next >= replay.speech.parts.size()) {
    replay.speech.next = 0;  // played to the end: from the start again, run reopened
    auto reopened =
        connection.execute("UPDATE playback_runs SET finished_at=NULL WHERE run_id=?1", replay.playback_run_id);
    if (!reopened) return std::unexpected(reopened.error());
  }
  return {};
}

Result<Job> new_replay(const Job& original, std::int64_t now_ms) {
  Job replay = original;
  auto id = new_uuid();
  if (!id) return std::unexpected(id.error());
  auto run_id = new_uuid();
  if (!run_id) return std::unexpected(run_id.error());
  replay.id = std::move(*id);
  replay.replay_of = original.id;
  replay.playback_run_id = std::move(*run_id);
  replay.source_id = kReplaySourceId;
  replay.kind = JobKind::speak;
  replay.status = JobStatus::queued;
  replay.error.reset();
  replay.wait_reason.reset();
  replay.delivery_mode.reset();
  replay.delivered_at.reset();
  replay.expires_at.reset();
  replay.created_at = replay.updated_at = replay.ready_at = now_ms;
  replay.handled = replay.archived = replay.deleted = false;
  replay.playback_history = {};
  replay.content.reading = {};
  replay.content.translation_state = domain::model::TranslationState::not_needed;
  replay.speech.parts.clear();
  replay.speech.next = 0;
  replay.speech.welcome_token.reset();
  return replay;
}

}  // namespace

Result<Job> create_replay(sqlite::Connection& connection, std::string_view job_id,
                          const std::optional<std::string>& operation_id, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto original = db_jobs::load_job(connection, job_id);
  if (!original) return std::unexpected(original.error());
  if (original->deleted || original->replay_of || domain::text::trim_white_space(original->text).empty()) {
    return fail(kNotReplayableText);
  }
  auto speakable = db_sources::job_notification_sender(connection, *original);
  if (!speakable) return std::unexpected(speakable.error());
  if (!*speakable) return fail(kSenderOnlyReplayText);
  auto pending = query_jobs(connection,
                                         "SELECT data FROM jobs WHERE json_extract(data,'$.replay_of')=?1 AND "
                                         "status<>'completed' AND COALESCE(json_extract(data,'$.deleted'),0)=0 ORDER "
                                         "BY created_at DESC LIMIT 1",
                                         original->id);
  if (!pending) return std::unexpected(pending.error());
  if (!pending->empty()) {
    Job& replay = pending->front();
    if (replay.text == original->text && replay.output_language == original->output_language) {
      if (auto queued = requeue_replay(connection, replay, now_ms); !queued) return std::unexpected(queued.error());
      if (auto saved = db_jobs::save_job(connection, replay); !saved) return std::unexpected(saved.error());
      if (auto ok = record_resources(connection, operation_id, replay, "result"); !ok) {
        return std::unexpected(ok.error());
      }
      if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
      return std::move(replay);
    }
    replay.status = JobStatus::cancelled;
    replay.deleted = true;
    if (auto saved = db_jobs::save_job(connection, replay); !saved) return std::unexpected(saved.error());
  }
  auto replay = new_replay(*original, now_ms);
  if (!replay) return replay;
  if (auto saved = db_jobs::save_job(connection, *replay); !saved) return std::unexpected(saved.error());
  auto inserted = connection.execute("INSERT INTO playback_runs VALUES(?1,?2,?3,?4,?5,NULL,NULL)",
                                     replay->playback_run_id, original->id, replay->id, run_text_key(replay->text),
                                     now_ms);
  if (!inserted) return std::unexpected(inserted.error());
  if (auto ok = record_resources(connection, operation_id, *replay, "created"); !ok) return std::unexpected(ok.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return replay;
}

Result<std::optional<std::string>> job_for_playback(sqlite::Connection& connection, std::string_view job_id) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  return job->replay_of;
}

Result<bool> replay_source_job(sqlite::Connection& connection, const std::optional<std::string>& replay_of,
                               std::string_view text, std::string_view output_language, std::int64_t now_ms) {
  return !replay_of || original_unchanged(connection, *replay_of, text, output_language, now_ms);
}

boost::asio::awaitable<Result<Job>> create_replay(const Database& db, std::string job_id,
                                                  std::optional<std::string> operation_id) {
  auto body = [job_id = std::move(job_id), operation_id = std::move(operation_id)](sqlite::Connection& connection) {
    return create_replay(connection, job_id, operation_id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::string>>> job_for_playback(const Database& db, std::string job_id) {
  auto body = [job_id = std::move(job_id)](sqlite::Connection& connection) {
    return job_for_playback(connection, job_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> replay_source_job(const Database& db, const domain::model::Job& job) {
  auto body = [replay_of = job.replay_of, text = job.text,
               language = job.output_language](sqlite::Connection& connection) {
    return replay_source_job(connection, replay_of, text, language, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_playback
