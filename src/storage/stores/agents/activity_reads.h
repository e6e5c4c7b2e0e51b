#pragma once
// What the user interface shows of the coding-agent activity: the rows that
// still wait or end a recent session, the latest row of each check key, and
// the counts of a time window. Reads only; one database job each, or inside
// the caller's job (the _body forms).

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/value.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/statement.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_agents {

struct AgentActivityList {
  std::vector<domain::json::Value> recent;  // at most 100
  std::vector<domain::json::Value> checks;  // at most one per check key
};

// (count, pending) of the not dismissed, non-test rows with `occurred_at`
// in [from, to].
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> agent_activity_counts_body(sqlite::Connection& connection,
                                                                                       std::int64_t from,
                                                                                       std::int64_t to);
[[nodiscard]] boost::asio::awaitable<Result<std::pair<std::int64_t, std::int64_t>>> agent_activity_counts(
    const Database& db, std::int64_t from, std::int64_t to);
[[nodiscard]] Result<AgentActivityList> list_agent_activity_body(sqlite::Connection& connection);
[[nodiscard]] boost::asio::awaitable<Result<AgentActivityList>> list_agent_activity(const Database& db);

// The object of one row of the list statements (id, data, pending, job_id,
// status, delivery_mode, wait_reason, error present), members sorted.
[[nodiscard]] Result<domain::json::Value> agent_activity_json(const sqlite::Statement& row);

}  // namespace vurn::storage::db_agents
