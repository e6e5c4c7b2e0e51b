#include "storage/stores/playback/runs.h"

#include "domain/operation/fingerprint.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/playback/query_jobs.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/operations/resources.h"

#include <optional>
#include <tuple>
#include <utility>

namespace vurn::storage::db_playback {
namespace {

using domain::model::Job;
using domain::model::JobStatus;
using domain::model::PlaybackHistory;

Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

Result<void> hand_back_to_original(sqlite::Connection& connection, const Job& replay) {
  auto original = db_jobs::load_job(connection, *replay.replay_of);
  if (!original) return std::unexpected(original.error());
  original->speech.welcome_token = replay.speech.welcome_token;
  original->speech.key = replay.speech.key;
  original->speech.text_key = replay.speech.text_key;
  original->speech.parts = replay.speech.parts;
  original->speech.next = replay.speech.parts.size();
  if (auto saved = db_jobs::save_job(connection, *original); !saved) return saved;
  if (auto copied = done(connection.execute(
          "INSERT OR IGNORE INTO speech_audio(job_id,part_key,audio) SELECT ?1,part_key,audio FROM speech_audio "
          "WHERE job_id=?2",
          original->id, replay.id));
      !copied) {
    return copied;
  }
  return done(connection.execute("DELETE FROM speech_audio WHERE job_id=?1", replay.id));
}

}  // namespace

std::string run_text_key(std::string_view text) { return domain::operation::sha256_hex(text); }

bool original_unchanged(sqlite::Connection& connection, std::string_view original_id, std::string_view text,
                        std::string_view output_language, std::int64_t now_ms) {
  auto original = db_jobs::load_job(connection, original_id);
  if (!original) return false;
  auto shown = db_mail::apply_mail_visibility(connection, std::move(*original), now_ms);
  if (!shown || !*shown) return false;
  const Job& visible = **shown;
  return !visible.deleted && visible.text == text && visible.output_language == output_language;
}

Result<void> begin_playback_run(sqlite::Connection& connection, std::string_view job_id, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  if (job->deleted || domain::model::is_final_status(job->status)) return fail(kPlaybackEndedText);
  auto stored_key = connection.query_optional<std::string>("SELECT text_key FROM playback_runs WHERE run_id=?1",
                                                           job->playback_run_id);
  if (!stored_key) return std::unexpected(stored_key.error());
  const std::string text_key = run_text_key(job->text);
  if (job->playback_run_id.empty() || !*stored_key || **stored_key != text_key) {
    auto run_id = platform::random_uuid_v4();
    if (!run_id) return fail(db::kRandomUnavailableText);
    job->playback_run_id = *run_id;
    const std::string owner = job->replay_of ? *job->replay_of : job->id;
    if (auto inserted = done(connection.execute("INSERT INTO playback_runs VALUES(?1,?2,?3,?4,?5,NULL,NULL)",
                                                *run_id, owner, job->id, text_key, now_ms));
        !inserted) {
      return inserted;
    }
    if (auto saved = db_jobs::save_job(connection, *job); !saved) return saved;
  }
  if (auto linked = db_operations::link_playback_run_to_operation(connection, job->id, job->playback_run_id);
      !linked) {
    return linked;
  }
  return tx->commit();
}

Result<bool> finish_playback_run(sqlite::Connection& connection, std::string_view job_id,
                                 std::string_view speech_key, std::uint64_t part_index, bool unheard,
                                 std::int64_t now_ms) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  auto& speech = job->speech;
  const std::uint64_t parts = speech.parts.size();
  if (speech.key != speech_key || part_index + 1 < speech.next) return false;
  auto save_and_answer = [&]() -> Result<bool> {
    if (auto saved = db_jobs::save_job(connection, *job); !saved) return std::unexpected(saved.error());
    return speech.next >= parts;
  };
  if (part_index == speech.next) {
    // A welcome part counts as played even when it was not heard.
    if (unheard && (speech.next >= parts || !speech.parts[speech.next].welcome)) return save_and_answer();
    ++speech.next;
  }
  if (speech.next < parts || unheard) return save_and_answer();
  if (!job->playback_run_id.empty()) {
    if (auto finished = done(connection.execute(
            "UPDATE playback_runs SET finished_at=COALESCE(finished_at,?1) WHERE run_id=?2 AND executor_id=?3",
            now_ms, job->playback_run_id, job->id));
        !finished) {
      return std::unexpected(finished.error());
    }
  }
  if (auto saved = db_jobs::save_job(connection, *job); !saved) return std::unexpected(saved.error());
  return true;
}

Result<bool> complete_playback_run(sqlite::Connection& connection, const Job& job, std::int64_t now_ms) {
  if (job.replay_of && !original_unchanged(connection, *job.replay_of, job.text, job.output_language, now_ms)) {
    return false;
  }
  if (job.delivery_mode == domain::model::DeliveryMode::subtitle_only) return true;
  if (!job.playback_run_id.empty()) {
    if (auto completed = done(connection.execute(
            "UPDATE playback_runs SET completed_at=COALESCE(finished_at,?1) WHERE run_id=?2 AND executor_id=?3 AND "
            "completed_at IS NULL",
            now_ms, job.playback_run_id, job.id));
        !completed) {
      return std::unexpected(completed.error());
    }
  }
  if (!job.replay_of) return true;
  if (auto handed = hand_back_to_original(connection, job); !handed) return std::unexpected(handed.error());
  return true;
}

Result<PlaybackHistory> playback_history(sqlite::Connection& connection, std::string_view job_id) {
  PlaybackHistory history;
  auto counted = connection.query_row<std::tuple<std::int64_t, std::optional<std::int64_t>>>(
      "SELECT COUNT(*),MAX(completed_at) FROM playback_runs WHERE job_id=?1 AND completed_at IS NOT NULL", job_id);
  if (!counted) return std::unexpected(counted.error());
  history.successes = static_cast<std::uint64_t>(std::get<0>(*counted));
  history.last_success = std::get<1>(*counted);
  auto baseline =
      connection.query_optional<std::int64_t>("SELECT earlier_unknown FROM playback_baselines WHERE job_id=?1", job_id);
  if (!baseline) return std::unexpected(baseline.error());
  history.earlier_unknown = *baseline && **baseline != 0;
  auto times = connection.prepare(
      "SELECT completed_at FROM playback_runs WHERE job_id=?1 AND completed_at IS NOT NULL ORDER BY completed_at "
      "DESC LIMIT 20");
  if (!times) return std::unexpected(times.error());
  if (auto bound = times->bind_all(job_id); !bound) return std::unexpected(bound.error());
  for (;;) {
    auto row = times->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto at = times->get<std::int64_t>(0);
    if (!at) return std::unexpected(at.error());
    history.completed_times.push_back(*at);
  }
  auto active = connection.query_optional<std::tuple<std::string, std::optional<std::string>>>(
      "SELECT j.status,COALESCE(json_extract(j.data,'$.error'),json_extract(j.data,'$.wait_reason')) FROM "
      "playback_runs r JOIN jobs j ON j.id=r.executor_id WHERE r.job_id=?1 AND r.completed_at IS NULL AND j.status "
      "<> 'completed' AND COALESCE(json_extract(j.data,'$.deleted'),0)=0 AND json_extract(j.data,'$.replay_of') IS "
      "NOT NULL ORDER BY r.requested_at DESC LIMIT 1",
      job_id);
  if (!active) return std::unexpected(active.error());
  if (*active) {
    history.active_state = std::get<0>(**active);
    history.active_error = std::get<1>(**active);
  }
  return history;
}

Result<void> purge_job_replays(sqlite::Connection& connection, std::string_view job_id) {
  auto replays = query_jobs(connection, "SELECT data FROM jobs WHERE json_extract(data,'$.replay_of')=?1",
                                         job_id);
  if (!replays) return std::unexpected(replays.error());
  for (Job& replay : *replays) {
    if (!domain::model::is_final_status(replay.status)) replay.status = JobStatus::cancelled;
    if (auto saved = db_jobs::save_job(connection, replay); !saved) return saved;
  }
  return done(connection.execute(
      "DELETE FROM speech_audio WHERE job_id=?1 OR job_id IN (SELECT id FROM jobs WHERE "
      "json_extract(data,'$.replay_of')=?1)",
      job_id));
}

boost::asio::awaitable<Result<void>> begin_playback_run(const Database& db, std::string job_id) {
  auto body = [job_id = std::move(job_id)](sqlite::Connection& connection) {
    return begin_playback_run(connection, job_id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> finish_playback_run(const Database& db, std::string job_id,
                                                         std::string speech_key, std::uint64_t part_index,
                                                         bool unheard) {
  auto body = [job_id = std::move(job_id), speech_key = std::move(speech_key), part_index,
               unheard](sqlite::Connection& connection) {
    return finish_playback_run(connection, job_id, speech_key, part_index, unheard, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_playback
