/*
 * Looks up the summary job of a review run and records its replays. A run id is first turned into
 * a scope key by review_scope, and the delivery row under that key holds the summary job and,
 * after a replay, the job played last. The scope key that review_summary_for_replay returns is the
 * one record_review_replay needs to move that pointer. The awaitable overloads move their strings
 * into a closure and pass it to Database::call, which supplies the connection.
 */
#include "storage/stores/mail_review/lookups.h"

#include "storage/database/database.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/mail_review/history.h"
#include "storage/stores/mail_review/scope.h"

namespace vurn::storage::db_mail_review {

// The id and the status can come from different jobs. With a delivery row of job_id J1 and
// last_replay_job J2, the result is J1 with the status of J2; before a replay COALESCE falls back
// to J1 for both. An empty optional means that neither the scope nor the run has a job.
Result<std::optional<SummaryJobStatus>> find_review_summary_job(sqlite::Connection& connection,
                                                                std::string_view run_id, std::int64_t now_ms) {
  auto scope = review_scope(connection, run_id);
  if (!scope) return std::unexpected(scope.error());
  auto summary =
      connection.query_optional<std::string>("SELECT job_id FROM mail_review_scope_delivery WHERE scope_key=?1", *scope);
  if (!summary) return std::unexpected(summary.error());
  auto heard = connection.query_optional<std::string>(
      "SELECT COALESCE(last_replay_job,job_id) FROM mail_review_scope_delivery WHERE scope_key=?1", *scope);
  if (!heard) return std::unexpected(heard.error());
  auto own = delivery_job_for_run(connection, run_id);
  if (!own) return std::unexpected(own.error());
  // The scope's job wins over the run's own delivery, which counts only when the scope has no
  // delivery row.
  std::optional<std::string> current = *heard ? *heard : *own;
  if (!current) return std::optional<SummaryJobStatus>();
  std::string status;
  auto job = db_jobs::load_job(connection, *current);
  // A load_job error is not passed on: it becomes the status "cleared", while the job id is still
  // returned. A visibility error, in contrast, fails the whole lookup.
  if (!job) {
    status = kSummaryCleared;
  } else {
    auto visible = db_mail::apply_mail_visibility(connection, std::move(*job), now_ms);
    if (!visible) return std::unexpected(visible.error());
    status = *visible ? (*visible)->status : std::string(kSummaryFiltered);
  }
  return std::optional<SummaryJobStatus>(SummaryJobStatus{*summary ? **summary : *current, std::move(status)});
}

Result<std::optional<std::string>> find_review_replay(sqlite::Connection& connection, std::string_view run_id,
                                                      std::string_view request_id) {
  return connection.query_optional<std::string>(
      "SELECT job_id FROM mail_review_replays WHERE run_id=?1 AND request_id=?2", run_id, request_id);
}

Result<ReplaySource> review_summary_for_replay(sqlite::Connection& connection, std::string_view run_id) {
  auto scope = review_scope(connection, run_id);
  if (!scope) return std::unexpected(scope.error());
  // A failed query and an absent row both end in kSummaryNotReadyText; only a scope error keeps
  // its own text.
  auto job =
      connection.query_optional<std::string>("SELECT job_id FROM mail_review_scope_delivery WHERE scope_key=?1", *scope);
  if (!job || !*job) return fail(kSummaryNotReadyText);
  return ReplaySource{std::move(**job), std::move(*scope)};
}

// The update runs even when the insert was ignored. A second call for the same request with job J3
// leaves the recorded job alone but still points the scope at J3. An update that matches no scope
// row also counts as success.
Result<void> record_review_replay(sqlite::Connection& connection, std::string_view run_id,
                                  std::string_view request_id, std::string_view job_id, std::string_view scope_key) {
  auto recorded =
      connection.execute("INSERT OR IGNORE INTO mail_review_replays VALUES(?1,?2,?3)", run_id, request_id, job_id);
  if (!recorded) return std::unexpected(recorded.error());
  auto pointed = connection.execute("UPDATE mail_review_scope_delivery SET last_replay_job=?2 WHERE scope_key=?1",
                                    scope_key, job_id);
  if (!pointed) return std::unexpected(pointed.error());
  return {};
}

boost::asio::awaitable<Result<std::optional<std::string>>> review_delivery_job_id(const Database& db,
                                                                                 std::string run_id) {
  // The closure owns the id because delivery_job_for_run takes only a view, which must stay valid
  // until the database call has run.
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) { return delivery_job_for_run(c, run_id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<SummaryJobStatus>>> find_review_summary_job(const Database& db,
                                                                                       std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) {
    // The clock is read inside the job, so visibility is judged at the time the lookup runs, not
    // when it was requested.
    return find_review_summary_job(c, run_id, c.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<std::string>>> find_review_replay(const Database& db, std::string run_id,
                                                                             std::string request_id) {
  auto body = [run_id = std::move(run_id), request_id = std::move(request_id)](sqlite::Connection& c) {
    return find_review_replay(c, run_id, request_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<ReplaySource>> review_summary_for_replay(const Database& db, std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) { return review_summary_for_replay(c, run_id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> record_review_replay(const Database& db, std::string run_id,
                                                          std::string request_id, std::string job_id,
                                                          std::string scope_key) {
  auto body = [run_id = std::move(run_id), request_id = std::move(request_id), job_id = std::move(job_id),
               scope_key = std::move(scope_key)](sqlite::Connection& c) {
    return record_review_replay(c, run_id, request_id, job_id, scope_key);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_review
