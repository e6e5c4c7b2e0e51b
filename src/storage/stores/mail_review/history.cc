/*
 * Lists review runs, one per scope, and answers questions about a single run by its id. The scope
 * key, built from a run and its member UIDs, is what the history uses to drop repeats of the same
 * review. reuse_review_results is the one operation that writes: it completes an idle run inside a
 * transaction. Each operation has a synchronous form on a connection and an awaitable overload
 * that passes the same work to the database.
 */
#include "storage/stores/mail_review/history.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "domain/json/record.h"
#include "domain/model/review_scope.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/mail_review/scope.h"

namespace vurn::storage::db_mail_review {
namespace {

using domain::model::ReviewRun;

bool is_active(const ReviewRun& run) { return domain::model::review_active(run.state); }

// Takes a run that is already loaded, so the history does not read each run a second time; the
// member UIDs still cost a query per call.
Result<std::string> scope_of(sqlite::Connection& connection, const ReviewRun& run) {
  auto uids = review_member_uids(connection, run.id);
  if (!uids) return std::unexpected(uids.error());
  return domain::model::review_scope_key(run, *uids);
}

}  // namespace

Result<std::string> review_scope(sqlite::Connection& connection, std::string_view run_id) {
  auto run = get_mail_review(connection, run_id);
  if (!run) return std::unexpected(run.error());
  return scope_of(connection, *run);
}

// Sorting comes before the scope filter, so the order also decides which run stands for its scope:
// an active run is kept over a finished one updated later.
Result<std::vector<ReviewRun>> mail_review_history(sqlite::Connection& connection) {
  auto read = all_mail_reviews(connection);
  if (!read) return std::unexpected(read.error());
  auto runs = std::move(*read);
  std::stable_sort(runs.begin(), runs.end(), [](const ReviewRun& a, const ReviewRun& b) {
    if (is_active(a) != is_active(b)) return is_active(a);
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    // The id settles equal times, so the order does not depend on how the rows were read.
    return a.id < b.id;
  });
  std::set<std::string> seen;
  std::vector<ReviewRun> listed;
  for (ReviewRun& run : runs) {
    // Checked ahead of the queries for each run, so they stop once the list is full. The limit
    // counts listed runs, not skipped ones.
    if (listed.size() == kHistoryRuns) break;
    auto started = run_analysis_started(connection, run);
    if (!started) return std::unexpected(started.error());
    // Skipped before its key reaches the seen set; otherwise a run that never started would hide
    // an older, started run of the same scope.
    if (!*started) continue;
    auto key = scope_of(connection, run);
    if (!key) return std::unexpected(key.error());
    if (!seen.insert(std::move(*key)).second) continue;
    listed.push_back(std::move(run));
  }
  return listed;
}

Result<std::uint64_t> header_only_review_count(sqlite::Connection& connection, std::string_view run_id) {
  // Where analysis_json is NULL or has no basis, json_extract gives NULL and the comparison is not
  // true, so the row is not counted.
  auto count = connection.query_row<std::int64_t>(
      "SELECT COUNT(*) FROM mail_review_members m JOIN mail_review_localized l ON l.key=m.key AND "
      "l.run_id=m.run_id WHERE m.run_id=?1 AND l.analysis_state='done' AND "
      "json_extract(l.analysis_json,'$.basis')='headers'",
      run_id);
  if (!count) return std::unexpected(count.error());
  return static_cast<std::uint64_t>(*count);
}

Result<ReviewRun> reuse_review_results(sqlite::Connection& connection, std::string_view run_id,
                                       std::int64_t now_ms) {
  // The checks and the writes share one transaction, so the members cannot change between being
  // counted and the run being marked completed. A refusal returns before the commit and changes
  // nothing.
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto run = get_mail_review(connection, run_id);
  if (!run) return std::unexpected(run.error());
  if (is_active(*run)) return fail(kAnalysisRunningText);
  // The condition yields 0 or 1, so SUM counts the analysed members. Over no rows SUM is NULL,
  // which COALESCE turns into 0.
  auto counts = connection.query_row<std::tuple<std::int64_t, std::int64_t>>(
      "SELECT COUNT(*),COALESCE(SUM(l.analysis_state='done' AND l.analysis_json IS NOT NULL),0) FROM "
      "mail_review_members m JOIN mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id WHERE m.run_id=?1",
      run_id);
  if (!counts) return std::unexpected(counts.error());
  const auto [members, analysed] = *counts;
  // Three members with two analysed are refused. Zero members need their own test, because 0
  // equals 0 and an empty run would pass as complete.
  if (members == 0 || analysed != members) return fail(kUnanalysedMailsText);
  run->state = domain::model::ReviewState::completed;
  run->total = run->completed = static_cast<std::uint64_t>(members);
  run->failed = 0;
  run->error.reset();
  run->updated_at = now_ms;
  // Written together with the new state; a start mark already there is kept.
  auto marked = connection.execute("INSERT OR IGNORE INTO mail_review_started VALUES(?1,?2)", run_id, now_ms);
  if (!marked) return std::unexpected(marked.error());
  auto written = connection.execute("UPDATE mail_reviews SET data=?2 WHERE id=?1", run_id, domain::json::to_text(*run));
  if (!written) return std::unexpected(written.error());
  // The run is returned only after the commit, so a caller never receives a state that was not
  // stored.
  if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
  return std::move(*run);
}

boost::asio::awaitable<Result<std::string>> review_scope(const Database& db, std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) { return review_scope(c, run_id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::vector<ReviewRun>>> mail_review_history(const Database& db) {
  auto body = [](sqlite::Connection& c) { return mail_review_history(c); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::uint64_t>> header_only_review_count(const Database& db, std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) { return header_only_review_count(c, run_id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<ReviewRun>> reuse_review_results(const Database& db, std::string run_id) {
  auto body = [run_id = std::move(run_id)](sqlite::Connection& c) {
    // The time is taken when the body runs, not when the call was made.
    return reuse_review_results(c, run_id, c.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_review
