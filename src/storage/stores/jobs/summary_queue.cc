/*
 * Moves jobs into and out of the wait for an AI summary and tells the worker what is due and how
 * long it may rest. Parking hangs on one sentinel: a parked job stays "pending_summary", but its
 * ready time is kParkedReadyAt, which no clock reaches, until unparking resets it. The sweep
 * expires ended jobs or sends them back to the summary, and summary_quiet_until_body predicts when
 * that sweep next has work. The two share queries and the attempt limit, so a change to what the
 * sweep acts on must be carried into the prediction. The coroutines at the end run the bodies
 * through Database.
 */
#include "storage/stores/jobs/summary_queue.h"

#include "domain/model/summary_retry.h"
#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/database/discarded_result.h"
#include "storage/database/query_json_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/batches/collecting.h"
#include "storage/stores/briefings/membership.h"
#include "storage/stores/jobs/query_jobs.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/jobs/update.h"
#include "storage/stores/mail/live_decisions.h"
#include "storage/stores/mail/visibility.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobStatus;
using domain::model::SummaryFailureKind;

constexpr std::int64_t kRearmDelayMs = 30000;
// Re-arming keeps the attempt count, so this must agree with the limit used when an attempt is
// claimed: a failed job with 2 attempts is sent back for its third, one with 3 stays failed.
constexpr std::uint32_t kLastRearmedAttempts = 2;

// The sweep's queued jobs: a queued job changes only when an event of it
// names a mail still being classified, so only those are read, found from
// the few undecided mails through the event and link indexes rather than
// by reading every queued job. The unary plus keeps the key's text affinity
// off the indexed expression, so that the index serves the comparison.
constexpr const char* kSweepQueuedSql =
    "SELECT j.data FROM (SELECT DISTINCT k.job_id AS id FROM live_mail_decisions d CROSS JOIN events e CROSS JOIN "
    "job_event_links k WHERE d.state IN ('processing','uncertain') AND "
    "(CASE WHEN json_valid(e.data) THEN json_extract(e.data,'$.mail_identity') END)=+d.key AND k.event_id=e.id) p "
    "CROSS JOIN jobs j WHERE j.id=p.id AND j.status='queued' AND COALESCE(json_extract(j.data,'$.handled'),0)=0 AND "
    "COALESCE(json_extract(j.data,'$.deleted'),0)=0 AND COALESCE(json_extract(j.data,'$.archived'),0)=0 ORDER BY "
    "j.rowid";

// The sweep's failed and interrupted jobs that it may change now: each read
// through its own index (see summary_queue.h), once, so that a failed job
// that can only wait for its expiry is not read.
Result<std::vector<Job>> sweep_candidates(sqlite::Connection& connection, std::int64_t now_ms) {
  const auto parse = [](std::string_view text) { return domain::json::from_text<Job>(text); };
  auto jobs = query_json_rows(connection, kSweepExpiredSql, parse, now_ms);
  if (!jobs) return std::unexpected(jobs.error());
  for (const char* sql : {kSweepRearmSql, kSweepBatchesSql}) {
    auto more = query_jobs(connection, sql);
    if (!more) return std::unexpected(more.error());
    for (Job& job : *more) {
      // The three queries overlap: a failed outside batch with an invalid answer and a past expiry
      // is found by all of them. Without this check a second copy, read before the first was
      // changed, would be swept and saved over the first one's result.
      const bool seen = std::ranges::any_of(*jobs, [&job](const Job& j) { return j.id == job.id; });
      if (!seen) jobs->push_back(std::move(job));
    }
  }
  return jobs;
}

// One job of the sweep: whether it was changed (and saved).
Result<bool> sweep_job(sqlite::Connection& connection, Job& job, std::int64_t now_ms) {
  // An outside batch's expiry can differ from the one in the job's own record, so it is worked out
  // anew before being judged. The new value reaches the database only if one of the branches below
  // saves the job.
  auto expires_at = db_external_batches::batch_job_expiry(connection, job);
  if (!expires_at) return std::unexpected(expires_at.error());
  job.expires_at = *expires_at;
  if (job.expire_if_due(now_ms)) {
    job.updated_at = now_ms;
    if (auto saved = save_job_at(connection, job, now_ms); !saved) return std::unexpected(saved.error());
    // Briefings that list this job were built on its earlier state, so they are invalidated right
    // after the save, within the sweep's transaction.
    if (auto followed = db_briefings::invalidate_briefings_of_original(connection, job, now_ms); !followed) {
      return std::unexpected(followed.error());
    }
    return true;
  }
  // expire_if_due can decline a job, so the expiry is tested again here: a job that is archived or
  // at its expiry must not go back to the summary. An expiry equal to `now_ms` already counts as
  // past.
  if (job.archived || (job.expires_at && *job.expires_at <= now_ms)) return false;
  if (job.status == JobStatus::queued) {
    // The query only found a mail in an undecided state behind one of the job's events; this call
    // makes the decision for the job as a whole, and a job that is not pending stays queued.
    auto pending = db_mail::live_mail_pending_for_events(connection, job);
    if (!pending) return std::unexpected(pending.error());
    if (!*pending) return false;
    job.status = JobStatus::pending_summary;
    // The old text and speech progress belong to a summary that is about to be replaced. The retry
    // record is replaced whole, so earlier attempts do not count against the new summary, unlike
    // in the branch below.
    job.text.clear();
    job.speech = domain::model::SpeechProgress{};
    job.summary_retry = domain::model::SummaryRetry{};
    job.wait_reason = kSummaryRetryRequestedReason;
    job.ready_at = now_ms;
    job.error.reset();
  } else if (job.status == JobStatus::failed &&
             job.summary_retry.failure_kind == SummaryFailureKind::invalid_response &&
             job.summary_retry.attempts <= kLastRearmedAttempts) {
    job.status = JobStatus::pending_summary;
    // Only the attempt's id and start go, since a leftover id would make the next claim treat the
    // job as occupied or lost. The count stays so that the limit holds, and the error text stays
    // until the next claim clears it.
    job.summary_retry.attempt_id.reset();
    job.summary_retry.started_at.reset();
    job.wait_reason = kSummaryRetryScheduledReason;
    // With `now_ms` at 1000000 the job becomes due at 1030000. A sum past the int64 range is
    // capped, as a wrapped, negative time would make the job due at once.
    if (__builtin_add_overflow(now_ms, kRearmDelayMs, &job.ready_at)) {
      job.ready_at = std::numeric_limits<std::int64_t>::max();
    }
  } else {
    return false;
  }
  job.updated_at = now_ms;
  if (auto saved = save_job_at(connection, job, now_ms); !saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace

Result<std::vector<Job>> summary_jobs_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto candidates = query_jobs(connection, kSummaryJobsSql);
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<Job> shown;
  for (Job& job : *candidates) {
    // Visibility may alter a job or withhold it altogether, so the list can be shorter than the
    // rows read. Each candidate is moved from here and must not be used afterwards.
    auto visible = db_mail::apply_mail_visibility(connection, std::move(job), now_ms);
    if (!visible) return std::unexpected(visible.error());
    if (*visible) shown.push_back(std::move(**visible));
  }
  return shown;
}

Result<DueSummaryPage> due_summary_jobs_body(sqlite::Connection& connection, std::int64_t now_ms,
                                             const std::optional<SummaryWalkPlace>& after, std::size_t limit) {
  const auto parse = [](std::string_view text) { return domain::json::from_text<Job>(text); };
  // Capped before the cast because a larger size_t would turn negative, and SQLite takes a
  // negative LIMIT as no limit.
  const auto rows = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
  auto read = after ? query_json_rows(connection, kDueSummaryJobsAfterSql, parse, now_ms, rows, after->created_at,
                                      after->id)
                    : query_json_rows(connection, kDueSummaryJobsSql, parse, now_ms, rows);
  if (!read) return std::unexpected(read.error());
  DueSummaryPage page;
  // The place is taken from the rows as read, before the loop moves them away and drops the hidden
  // ones. With a limit of 3, three rows read and two of them hidden, the page holds one job and
  // still points past the third row. So an empty page does not end a walk; only a missing `next`
  // does. The empty test protects back() when the limit is 0.
  if (read->size() >= limit && !read->empty()) page.next = SummaryWalkPlace{read->back().created_at, read->back().id};
  for (Job& job : *read) {
    auto visible = db_mail::apply_mail_visibility(connection, std::move(job), now_ms);
    if (!visible) return std::unexpected(visible.error());
    if (*visible) page.jobs.push_back(std::move(**visible));
  }
  return page;
}

Result<std::optional<std::int64_t>> next_summary_ready_body(sqlite::Connection& connection, std::int64_t now_ms) {
  // MIN over no rows yields NULL, which arrives as an empty optional. The upper bound leaves the
  // parked jobs out, so they never set a wake-up time.
  return connection.query_row<std::optional<std::int64_t>>(kNextSummaryReadySql, now_ms, kParkedReadyAt);
}

namespace {

// A due job that waits for its summary, with no attempt in flight, waits
// with `reason` and no ready time.
ChangeRule park_rule(const std::string& reason) {
  // The rule holds `reason` by reference, so the string must outlive each use of the rule. A job
  // parked already has a ready time after `now` and is declined, so parking it again neither
  // changes its reason nor adds to the count.
  return [&reason](Job& job, std::int64_t now) -> Result<bool> {
    const auto& retry = job.summary_retry;
    if (job.status != JobStatus::pending_summary || job.handled || retry.attempt_id || retry.mail_reload_id ||
        job.ready_at > now) {
      return false;
    }
    job.wait_reason = reason;
    job.ready_at = kParkedReadyAt;
    return true;
  };
}

}  // namespace

Result<bool> park_summary_job_body(sqlite::Connection& connection, std::string_view id, const std::string& reason,
                                   std::int64_t now_ms) {
  return update_job_body(connection, id, park_rule(reason), now_ms, Declined::left);
}

Result<std::size_t> park_summary_jobs_body(sqlite::Connection& connection, const std::vector<std::string>& ids,
                                           const std::string& reason, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  const ChangeRule rule = park_rule(reason);
  std::size_t parked = 0;
  for (const std::string& id : ids) {
    // Each job under a savepoint of its own: a failed one leaves nothing of
    // itself, and the ones before it stay parked.
    auto step = [&](sqlite::Connection& c) -> Result<void> {
      auto changed = change_job(c, id, rule, now_ms, Declined::left);
      if (!changed) return std::unexpected(changed.error());
      parked += *changed ? 1 : 0;
      return {};
    };
    if (auto done = sqlite::within_savepoint(connection, step); !done) {
      // Committing here is what keeps the jobs parked before the failure. The outcome of this
      // commit is set aside so that the caller receives the error that stopped the loop.
      discard_result("park_summary_jobs", tx->commit());
      return std::unexpected(done.error());
    }
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return parked;
}

Result<std::size_t> unpark_summary_jobs_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  const auto parse = [](std::string_view text) { return domain::json::from_text<Job>(text); };
  auto parked = query_json_rows(connection, kParkedSummaryJobsSql, parse, kParkedReadyAt);
  if (!parked) return std::unexpected(parked.error());
  for (Job& job : *parked) {
    // Setting the time to now makes the job due at once and also takes it out of the parked query,
    // which matches the sentinel exactly.
    job.ready_at = now_ms;
    job.wait_reason.reset();
    job.updated_at = now_ms;
    if (auto saved = save_job_at(connection, job, now_ms); !saved) return std::unexpected(saved.error());
    if (auto followed = db_briefings::invalidate_briefings_of_original(connection, job, now_ms); !followed) {
      return std::unexpected(followed.error());
    }
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return parked->size();
}

Result<std::size_t> reason_parked_summary_jobs_body(sqlite::Connection& connection, const std::string& reason,
                                                    std::int64_t now_ms) {
  // The values bind in order to ?1, ?2 and ?3. A parked job without a reason is left alone, since
  // the statement picks only rows whose reason is a text other than the new one.
  return connection.execute(kReasonParkedSummaryJobsSql, reason, now_ms, kParkedReadyAt);
}

// Counts an attempt as in flight for as long as its id is stored, even past its lease; a lost one
// is settled only when its job is next claimed.
Result<bool> summary_attempt_in_flight_body(sqlite::Connection& connection) {
  auto found = connection.query_row<std::int64_t>(
      kSummaryInFlightSql);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

Result<bool> sweep_summary_retries_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto jobs = sweep_candidates(connection, now_ms);
  if (!jobs) return std::unexpected(jobs.error());
  auto queued = query_jobs(connection, kSweepQueuedSql);
  if (!queued) return std::unexpected(queued.error());
  // Queued jobs cannot repeat the failed and interrupted ones, so they are appended without a
  // check for duplicates. All the reads are finished before the first save, so no job is picked up
  // again because of a change made in this same sweep.
  std::ranges::move(*queued, std::back_inserter(*jobs));
  bool changed = false;
  for (Job& job : *jobs) {
    auto swept = sweep_job(connection, job, now_ms);
    if (!swept) return std::unexpected(swept.error());
    changed = changed || *swept;
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return changed;
}

Result<bool> set_wait_reason_body(sqlite::Connection& connection, std::string_view id,
                                  const std::optional<std::string>& wait_reason, std::int64_t now_ms) {
  ChangeRule rule = [&wait_reason](Job& job, std::int64_t) -> Result<bool> {
    const auto status = job.status.value();
    if (status != JobStatus::pending_summary && status != JobStatus::queued && status != JobStatus::paused) return false;
    // An equal reason, including none against none, is declined, so a worker that repeats its
    // reason on every pass reports no change.
    if (job.wait_reason == wait_reason) return false;
    job.wait_reason = wait_reason;
    return true;
  };
  return update_job_body(connection, id, rule, now_ms, Declined::left);
}

Result<void> expire_mail_reloads_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto jobs = query_jobs(connection, kMailReloadsSql);
  if (!jobs) return std::unexpected(jobs.error());
  for (Job& job : *jobs) {
    auto& retry = job.summary_retry;
    // A re-read without a start time cannot be shown to be within its lease, so it is settled as
    // stale.
    if (retry.mail_reload_started_at && domain::model::within_summary_lease(*retry.mail_reload_started_at, now_ms)) {
      continue;
    }
    // Clearing the id takes the job out of the query for re-reads, so the next pass does not fail
    // it again. The kind mail_read also keeps it out of the sweep's re-arming, which looks for
    // invalid_response alone.
    retry.mail_reload_id.reset();
    retry.mail_reload_started_at.reset();
    retry.mail_reload_error = kMailReloadStaleText;
    retry.failure_kind = SummaryFailureKind::mail_read;
    job.status = JobStatus::failed;
    job.wait_reason = kSummaryNeedsAttentionReason;
    job.error = kMailReloadFailedJobText;
    if (auto saved = save_job_at(connection, job, now_ms); !saved) return saved;
  }
  return {};
}

Result<std::optional<std::int64_t>> summary_quiet_until_body(sqlite::Connection& connection, std::int64_t now_ms) {
  auto busy = connection.query_row<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM external_batches WHERE state IN ('collecting','ready','recovering'))");
  if (!busy) return std::unexpected(busy.error());
  if (*busy != 0) return now_ms;
  std::optional<std::int64_t> until;
  // Keeps the earliest moment offered: 900 and then 700 leave 700, and with nothing offered
  // `until` stays empty, meaning that only a change of rows can bring work.
  auto earliest = [&until](std::int64_t at) { until = until ? std::min(*until, at) : at; };
  auto reloads = query_jobs(connection, kMailReloadsSql);
  if (!reloads) return std::unexpected(reloads.error());
  for (const Job& job : *reloads) {
    const auto& started = job.summary_retry.mail_reload_started_at;
    // This mirrors the test in expire_mail_reloads_body: whatever that pass would settle now must
    // end the quiet time now.
    if (!started || !domain::model::within_summary_lease(*started, now_ms)) return now_ms;
    std::int64_t end = 0;
    if (__builtin_add_overflow(*started, domain::model::kSummaryLeaseMs, &end)) {
      end = std::numeric_limits<std::int64_t>::max();
    }
    earliest(end);
  }
  // A queued job is moved only by a change of its mail, which is a change of rows.
  auto rearmed = query_jobs(connection, kSweepRearmSql);
  if (!rearmed) return std::unexpected(rearmed.error());
  for (const Job& job : *rearmed) {
    // The sweep would re-arm such a job at once. One that has used its three attempts can only
    // expire, and the expiry reads below cover that.
    if (job.summary_retry.attempts <= kLastRearmedAttempts) return now_ms;
  }
  // The first expiry of the others: from the front of their index, and from
  // each outside batch, whose expiry is also its members'.
  auto first = connection.query_optional<std::optional<std::int64_t>>(kSweepFirstExpirySql);
  if (!first) return std::unexpected(first.error());
  // The outer optional says whether a row was found, the inner one whether its value was not NULL.
  // The expiry may already lie in the past, and then the result is earlier than `now_ms`.
  if (*first && **first) earliest(***first);
  auto batches = query_jobs(connection, kSweepBatchesSql);
  if (!batches) return std::unexpected(batches.error());
  for (const Job& job : *batches) {
    // Uses the same expiry as sweep_job, so that the predicted moment is the one at which the
    // sweep will act on the batch.
    auto expires_at = db_external_batches::batch_job_expiry(connection, job);
    if (!expires_at) return std::unexpected(expires_at.error());
    if (*expires_at) earliest(**expires_at);
  }
  return until;
}

boost::asio::awaitable<Result<std::vector<Job>>> summary_jobs(const Database& db) {
  // The clock is read inside the body, so the time is that of the actual run and not of the moment
  // the call was made.
  auto body = [](sqlite::Connection& connection) { return summary_jobs_body(connection, connection.clock().now_ms()); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<DueSummaryPage>> due_summary_jobs(const Database& db,
                                                                std::optional<SummaryWalkPlace> after,
                                                                std::size_t limit) {
  auto body = [after = std::move(after), limit](sqlite::Connection& connection) {
    return due_summary_jobs_body(connection, connection.clock().now_ms(), after, limit);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::int64_t>>> next_summary_ready(const Database& db,
                                                                                std::int64_t now_ms) {
  auto body = [now_ms](sqlite::Connection& connection) { return next_summary_ready_body(connection, now_ms); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::size_t>> park_summary_jobs(const Database& db, std::vector<std::string> ids,
                                                             std::string reason) {
  auto body = [ids = std::move(ids), reason = std::move(reason)](sqlite::Connection& connection) {
    return park_summary_jobs_body(connection, ids, reason, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::size_t>> unpark_summary_jobs(const Database& db) {
  auto body = [](sqlite::Connection& connection) {
    return unpark_summary_jobs_body(connection, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::size_t>> reason_parked_summary_jobs(const Database& db, std::string reason) {
  auto body = [reason = std::move(reason)](sqlite::Connection& connection) {
    return reason_parked_summary_jobs_body(connection, reason, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> summary_attempt_in_flight(const Database& db) {
  // Asked by idle passes: answered again without a query while no row changed.
  auto body = [](sqlite::Connection& connection) -> Result<Kept<bool>> {
    auto running = summary_attempt_in_flight_body(connection);
    if (!running) return std::unexpected(running.error());
    // The answer rests on rows alone and not on the time, which is what allows it to be kept until
    // a row changes. A condition on the lease or the clock would make a kept answer go stale.
    return Kept<bool>{*running};
  };
  co_return co_await db.call_kept("summary_attempt_in_flight", 0, std::move(body));
}

boost::asio::awaitable<Result<bool>> sweep_summary_retries(const Database& db) {
  auto body = [](sqlite::Connection& connection) {
    return sweep_summary_retries_body(connection, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> set_wait_reason(const Database& db, std::string id,
                                                     std::optional<std::string> wait_reason) {
  auto body = [id = std::move(id), wait_reason = std::move(wait_reason)](sqlite::Connection& connection) {
    return set_wait_reason_body(connection, id, wait_reason, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> expire_mail_reloads(const Database& db, std::int64_t now_ms) {
  auto body = [now_ms](sqlite::Connection& connection) { return expire_mail_reloads_body(connection, now_ms); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::int64_t>>> summary_quiet_until(const Database& db,
                                                                                 std::int64_t now_ms) {
  // Takes the caller's time instead of the connection's clock, so the result can be compared with
  // the very `now_ms` that was passed in.
  auto body = [now_ms](sqlite::Connection& connection) { return summary_quiet_until_body(connection, now_ms); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
