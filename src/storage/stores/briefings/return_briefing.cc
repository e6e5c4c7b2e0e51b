#include "storage/stores/briefings/return_briefing.h"

#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/briefings/validation.h"

#include <cstdint>
#include <utility>

namespace vurn::storage::db_briefings {

Result<bool> in_return_briefing(sqlite::Connection& connection, std::string_view job_id) {
  auto found = connection.query_row<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM briefing_members WHERE original_job_id=?1 AND episode_id LIKE 'timeline:%')",
      job_id);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

Result<bool> timeline_briefing_pending(sqlite::Connection& connection) {
  auto found = connection.query_row<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM jobs j JOIN briefing_members bm ON bm.briefing_job_id=j.id WHERE "
      "j.status='pending_summary' AND bm.episode_id LIKE 'timeline:%' AND "
      "COALESCE(json_extract(j.data,'$.handled'),0)=0)");
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

Result<bool> validate_briefing(sqlite::Connection& connection, std::string_view briefing_id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto valid = validate_briefing_members(connection, briefing_id);
  if (!valid) return valid;
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return valid;
}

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

boost::asio::awaitable<Result<bool>> validate_briefing(const Database& db, std::string briefing_id) {
  auto body = [briefing_id = std::move(briefing_id)](sqlite::Connection& connection) {
    return validate_briefing(connection, briefing_id);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_briefings
