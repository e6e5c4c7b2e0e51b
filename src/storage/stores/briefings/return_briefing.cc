/*
 * Answers yes-or-no questions about briefings, each as a plain function on a connection and as an
 * awaitable that runs the same work through the Database. The two lookups only read; validation
 * may also reset a stale briefing, so it opens its own transaction. Return-timeline briefings are
 * told apart by the "timeline:" prefix of their members' episode id.
 */
#include "storage/stores/briefings/return_briefing.h"

#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/validation.h"

#include <cstdint>
#include <utility>

namespace vurn::storage::db_briefings {

// SELECT EXISTS yields one row holding 0 or 1, so a job that is in no briefing gives false and not
// a not-found error.
Result<bool> in_return_briefing(sqlite::Connection& connection, std::string_view job_id) {
  auto found = connection.query_row<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM briefing_members WHERE original_job_id=?1 AND episode_id LIKE 'timeline:%')",
      job_id);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

// INDEXED BY makes SQLite refuse the statement if jobs_kind_handled is gone, so that index cannot
// be dropped or renamed alone. A job without a handled field counts as unhandled.
Result<bool> timeline_briefing_pending(sqlite::Connection& connection) {
  // Asked at every delivery pass: read from the few briefing jobs through
  // their kind's index, never from the jobs waiting for a summary.
  auto found = connection.query_row<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM jobs j INDEXED BY jobs_kind_handled WHERE j.job_kind='briefing' AND "
      "j.status='pending_summary' AND COALESCE(json_extract(j.data,'$.handled'),0)=0 AND EXISTS(SELECT 1 FROM "
      "briefing_members bm WHERE bm.briefing_job_id=j.id AND bm.episode_id LIKE 'timeline:%'))");
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

namespace {

Result<BriefingCheck> check_briefing(sqlite::Connection& connection, std::string_view briefing_id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto check = check_briefing_members_at(connection, briefing_id, connection.clock().now_ms());
  if (!check) return check;
  // Commits on a negative answer as well, since that is when the check may have written a reset
  // that has to last.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return check;
}

}  // namespace

Result<bool> validate_briefing(sqlite::Connection& connection, std::string_view briefing_id) {
  auto check = check_briefing(connection, briefing_id);
  if (!check) return std::unexpected(check.error());
  return check->current;
}

// The closure owns the id because the work runs after this call has suspended; db is held by
// reference and must outlive the await.
boost::asio::awaitable<Result<bool>> in_return_briefing(const Database& db, std::string job_id) {
  auto body = [job_id = std::move(job_id)](sqlite::Connection& connection) {
    return in_return_briefing(connection, job_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> timeline_briefing_pending(const Database& db) {
  auto body = [](sqlite::Connection& connection) { return timeline_briefing_pending(connection); };
  co_return co_await db.call(std::move(body));
}

// The closure copies the id instead of moving it, because the id is moved into call_kept
// afterwards as part of what the kept answer is filed under.
boost::asio::awaitable<Result<bool>> validate_briefing(const Database& db, std::string briefing_id) {
  // Asked again at every delivery pass while the briefing plays: an answer
  // that wrote nothing holds until a row changes or a member expires.
  auto body = [briefing_id](sqlite::Connection& connection) -> Result<Kept<bool>> {
    auto check = check_briefing(connection, briefing_id);
    if (!check) return std::unexpected(check.error());
    return Kept<bool>{check->current, true, check->until_ms};
  };
  const std::int64_t now_ms = db.clock()->now_ms();
  co_return co_await db.call_kept("briefing_valid", std::move(briefing_id), now_ms, std::move(body));
}

}  // namespace vurn::storage::db_briefings
