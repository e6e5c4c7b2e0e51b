/*
 * Moves a job's content state through its stages and its translation passes, each change being a
 * load of the job, a check, an edit and a save. reset_content ties the state to an input key;
 * claim_translation then hands out a token for one pass, and set_translation_scope and
 * finish_content accept writes only from the holder of that token. A pass that fails or goes
 * silent can be claimed again until its attempts run out. restart_translation and
 * requeue_translations give a translation a fresh set of attempts. The coroutine versions run the
 * same functions as database jobs.
 */
#include "storage/stores/content/state.h"

#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/stores/content/steps.h"
#include "domain/json/record.h"
#include "storage/database/query_json_rows.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/sources/sender_only.h"

#include <limits>
#include <utility>

namespace vurn::storage::db_content {
namespace {

using domain::model::ContentState;
using domain::model::Job;
using domain::model::JobStatus;
using domain::model::TranslationState;

// now - since, saturating.
std::int64_t elapsed(std::int64_t now, std::int64_t since) {
  // The sign of `since` tells which way the subtraction overflowed: a hugely negative start gives
  // the maximum, so a claim with such a start counts as expired.
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, since, &out)) {
    return since < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// A pass started at 10'000 is alive up to 99'999 and expired at 100'000. finish_content renews the
// start time, so it serves as the last heartbeat. A start in the future gives a negative age and
// counts as alive.
bool pass_alive(const ContentState& content, std::int64_t now_ms) {
  return content.translation_claim && content.translation_started_at &&
         elapsed(now_ms, *content.translation_started_at) < kClaimLeaseMs;
}

// Saturates at the largest time, so a sum that overflows cannot wrap round into the past and make
// a retry due at once.
std::int64_t later(std::int64_t now_ms, std::int64_t delay_ms) {
  std::int64_t out = 0;
  return __builtin_add_overflow(now_ms, delay_ms, &out) ? std::numeric_limits<std::int64_t>::max() : out;
}

}  // namespace

Result<void> reset_content(sqlite::Connection& connection, std::string_view job_id, std::string_view attempt_id,
                           std::string_view input_key, std::string_view stage, std::int64_t now_ms) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  auto sender_only = db_sources::job_is_sender_only(connection, *job);
  if (!sender_only) return std::unexpected(sender_only.error());
  // The attempt id must match the job's current summary attempt, so an attempt that has been
  // replaced cannot delete the cached steps of its successor.
  if (*sender_only || job->status != JobStatus::pending_summary || job->handled || job->deleted ||
      job->summary_retry.attempt_id != attempt_id) {
    return fail(Error::superseded(kStaleContentWorkText));
  }
  ContentState& content = job->content;
  // Cached steps belong to the old input. Replacing the whole state also drops any translation
  // claim, so a pass still running for that input is turned away by finish_content.
  if (content.input_key != input_key) {
    auto deleted = connection.execute("DELETE FROM content_steps WHERE job_id=?1", job_id);
    if (!deleted) return std::unexpected(deleted.error());
    content = ContentState{};
    content.input_key = std::string(input_key);
  }
  // Entering the same stage again within one attempt keeps the first start time; a new stage or
  // attempt restarts it. The comparison needs the old stage, so `content.stage` is assigned after
  // it.
  if (content.stage != stage || !content.stage_started_at || content.stage_attempt_id != attempt_id) {
    content.stage_started_at = now_ms;
    content.stage_attempt_id = std::string(attempt_id);
  }
  content.stage = stage;
  // Unlike the stage's start, this time is renewed on every successful call.
  job->summary_retry.started_at = now_ms;
  return db_jobs::save_job(connection, *job);
}

Result<std::optional<std::string>> claim_translation(sqlite::Connection& connection, std::string_view job_id,
                                                     std::string_view input_key, std::string_view translation_key,
                                                     std::int64_t now_ms) {
  using Answer = std::optional<std::string>;
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  auto sender_only = db_sources::job_is_sender_only(connection, *job);
  if (!sender_only) return std::unexpected(sender_only.error());
  ContentState& content = job->content;
  if (*sender_only || content.input_key != input_key || job->deleted) return Answer();
  if (content.translation_key == translation_key) {
    // A failed translation stays failed for its key; a new key, restart_translation or
    // requeue_translations opens it again.
    if (content.translation_state == TranslationState::failed) return Answer();
  } else {
    if (pass_alive(content, now_ms)) return Answer();  // a live pass for the old key
    // A new key starts from nothing: bodies translated under the old key are cleared and the
    // attempts begin at 0. With the claim gone and the ready time at 0, the check below lets it
    // through to the save.
    content.translation_key = std::string(translation_key);
    for (auto& presentation : job->mail_presentations) presentation.body.clear();
    content.translation_state = TranslationState::pending;
    content.translation_attempts = 0;
    content.translation_ready_at = 0;
    content.translation_claim.reset();
    content.translation_error.reset();
    content.translation_done = 0;
  }
  // For an unchanged key this holds back a retry before its delay is over and a second pass beside
  // a live one. An expired claim does not stop here and is replaced by a new token.
  if (now_ms < content.translation_ready_at || pass_alive(content, now_ms)) return Answer();
  Answer token;
  // Attempts are counted when claimed, so a pass that dies without a report uses one up. After
  // three such passes the next call finds 3, marks the translation failed and gives no token.
  if (content.translation_attempts < kMaxTranslationPasses) {
    token = platform::random_uuid_v4();
    // Returning before the save leaves the stored job untouched, so no attempt is spent.
    if (!token) return fail(db::kRandomUnavailableText);
    content.translation_claim = token;
    content.translation_started_at = now_ms;
    content.translation_state = TranslationState::running;
    ++content.translation_attempts;
  } else {
    content.translation_state = TranslationState::failed;
    content.translation_claim.reset();
  }
  // Both branches are saved: the caller gets no token when the attempts are used up, but the
  // failed state must still be stored.
  if (auto saved = db_jobs::save_job(connection, *job); !saved) return std::unexpected(saved.error());
  return token;
}

Result<bool> set_translation_scope(sqlite::Connection& connection, std::string_view job_id,
                                   std::string_view input_key, std::string_view claim, bool scope_complete) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  // An unset claim equals no string, so once the claim is released each late call gets false.
  if (job->content.input_key != input_key || job->content.translation_claim != claim) return false;
  // finish_content reads this flag to choose between completed and partial, so it has to be set
  // before the pass's last report. It does not renew the heartbeat.
  job->content.translation_scope_complete = scope_complete;
  if (auto saved = db_jobs::save_job(connection, *job); !saved) return std::unexpected(saved.error());
  return true;
}

Result<bool> finish_content(sqlite::Connection& connection, std::string_view job_id, std::string_view input_key,
                            std::string_view claim, const TranslationReport& report, std::int64_t now_ms) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  ContentState& content = job->content;
  // A completed job is still accepted, so a translation may end after its job's other work.
  if (content.input_key != input_key || content.translation_claim != claim || job->deleted ||
      job->status == JobStatus::cancelled || job->status == JobStatus::skipped || job->status == JobStatus::expired) {
    return false;
  }
  // The list is replaced, not merged, so every report must carry all presentations, including
  // those from earlier reports.
  job->mail_presentations = report.mail_presentations;
  content.translation_done = report.done;
  content.translation_total = report.total;
  // Each accepted report extends the lease. An interim one, such as 3 of 5 without an error,
  // changes nothing else but the presentations and counts, and the claim stays.
  content.translation_started_at = now_ms;
  if (report.error) {
    content.translation_error = report.error;
    content.translation_claim.reset();
    // With retries allowed, a failure on attempt 1 or 2 becomes `retry`, and on attempt 3
    // `failed`. A failure at 1'000'000 makes the next pass possible from 1'030'000.
    content.translation_state =
        report.retry_allowed && content.translation_attempts < kMaxTranslationPasses ? TranslationState::retry
                                                                                    : TranslationState::failed;
    content.translation_ready_at = later(now_ms, kTranslationRetryDelayMs);
  } else if (report.done >= report.total) {
    // All requested work is done, but it counts as completed only if the scope was marked
    // complete.
    content.translation_state =
        content.translation_scope_complete ? TranslationState::completed : TranslationState::partial;
    content.translation_claim.reset();
    content.translation_error.reset();
  }
  if (auto saved = db_jobs::save_job(connection, *job); !saved) return std::unexpected(saved.error());
  return true;
}

Result<void> restart_translation(sqlite::Connection& connection, std::string_view job_id, std::int64_t now_ms) {
  auto job = db_jobs::load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  ContentState& content = job->content;
  // Any claim blocks the restart, with no look at its lease.
  if (content.translation_claim) return fail(kTranslationRunningText);
  // Leaving `failed` lets claim_translation accept the unchanged key again, with three new passes,
  // the first possible from `now_ms` on.
  content.translation_state = TranslationState::pending;
  content.translation_attempts = 0;
  content.translation_error.reset();
  content.translation_ready_at = now_ms;
  return db_jobs::save_job(connection, *job);
}

Result<void> requeue_translations(sqlite::Connection& connection) {
  // Completed and partial translations are not selected and stay as they are.
  auto jobs = query_json_rows(connection,
                              "SELECT data FROM jobs WHERE json_extract(data,'$.content.translation_state') IN "
                              "('pending','running','retry','failed')",
                              [](std::string_view text) { return domain::json::from_text<Job>(text); });
  if (!jobs) return std::unexpected(jobs.error());
  for (Job& job : *jobs) {
    // Claims are cleared without looking at their lease, so a pass still running under an old
    // token gets false from its next report.
    job.content.translation_claim.reset();
    job.content.translation_state = TranslationState::pending;
    job.content.translation_ready_at = 0;
    job.content.translation_attempts = 0;
    if (auto saved = db_jobs::save_job(connection, job); !saved) return saved;
  }
  return {};
}

boost::asio::awaitable<Result<void>> reset_content(const Database& db, std::string job_id, std::string attempt_id,
                                                   std::string input_key, std::string stage) {
  auto body = [job_id = std::move(job_id), attempt_id = std::move(attempt_id), input_key = std::move(input_key),
               stage = std::move(stage)](sqlite::Connection& connection) {
    // The clock is read inside the body, so time spent waiting for the database does not make the
    // stage look older.
    return reset_content(connection, job_id, attempt_id, input_key, stage, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::string>>> claim_translation(const Database& db, std::string job_id,
                                                                            std::string input_key,
                                                                            std::string translation_key,
                                                                            std::int64_t now_ms) {
  // Here the caller supplies the time, so the lease and the retry delay are judged by the caller's
  // moment, not by when the body runs.
  auto body = [job_id = std::move(job_id), input_key = std::move(input_key),
               translation_key = std::move(translation_key), now_ms](sqlite::Connection& connection) {
    return claim_translation(connection, job_id, input_key, translation_key, now_ms);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> set_translation_scope(const Database& db, std::string job_id,
                                                           std::string input_key, std::string claim,
                                                           bool scope_complete) {
  auto body = [job_id = std::move(job_id), input_key = std::move(input_key), claim = std::move(claim),
               scope_complete](sqlite::Connection& connection) {
    return set_translation_scope(connection, job_id, input_key, claim, scope_complete);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> finish_content(const Database& db, std::string job_id, std::string input_key,
                                                    std::string claim, TranslationReport report) {
  auto body = [job_id = std::move(job_id), input_key = std::move(input_key), claim = std::move(claim),
               report = std::move(report)](sqlite::Connection& connection) {
    // Read at the moment of writing, so the renewed lease counts from when the report is stored.
    return finish_content(connection, job_id, input_key, claim, report, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> restart_translation(const Database& db, std::string job_id) {
  auto body = [job_id = std::move(job_id)](sqlite::Connection& connection) {
    return restart_translation(connection, job_id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> requeue_translations(const Database& db) {
  auto body = [](sqlite::Connection& connection) { return requeue_translations(connection); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_content
