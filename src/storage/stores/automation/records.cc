/*
 * Reads automation rules and run records, which are stored as JSON text in a data column and
 * decoded row by row. Functions taking a connection do the work inside a job that is already
 * running, while those taking the Database wrap such work in a job of their own. Run lists sort by
 * the created_at column and then by id, and the paged list depends on that exact order to continue
 * where the previous page ended.
 */
#include "storage/stores/automation/records.h"

#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/database/query_json_rows.h"

namespace vurn::storage::db_automation {

namespace json = domain::json;
using domain::model::AutomationRule;
using domain::model::AutomationRun;

Result<std::vector<AutomationRule>> read_automations(sqlite::Connection& connection) {
  return query_json_rows(connection, "SELECT data FROM automations ORDER BY id",
                         [](std::string_view text) { return json::from_text<AutomationRule>(text); });
}

boost::asio::awaitable<Result<std::vector<AutomationRule>>> list_automations(const Database& db) {
  co_return co_await db.call([](sqlite::Connection& connection) { return read_automations(connection); });
}

boost::asio::awaitable<Result<AutomationRun>> get_automation_run(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) -> Result<AutomationRun> {
    auto data = connection.query_row<std::string>("SELECT data FROM automation_runs WHERE id=?1", id);
    if (!data) return std::unexpected(data.error());
    return json::from_text<AutomationRun>(*data);
  };
  co_return co_await db.call(std::move(body));
}

namespace {

// Ties in created_at are broken by id, so runs queued in the same millisecond keep the same order
// from call to call.
Result<std::vector<AutomationRun>> newest_runs(sqlite::Connection& connection, std::int64_t limit) {
  return query_json_rows(
      connection, "SELECT data FROM automation_runs ORDER BY created_at DESC, id DESC LIMIT ?1",
      [](std::string_view text) { return json::from_text<AutomationRun>(text); }, limit);
}

}  // namespace

Result<std::vector<AutomationRun>> recent_automation_runs_body(sqlite::Connection& connection) {
  return newest_runs(connection, 100);
}

// The result holds one run or is empty; having no runs is not an error.
Result<std::vector<AutomationRun>> latest_automation_run_body(sqlite::Connection& connection) {
  auto runs = newest_runs(connection, 1);
  if (runs) {
    // Empties only the decoded copy; the stored record keeps its output.
    for (AutomationRun& run : *runs) run.output.clear();
  }
  return runs;
}

boost::asio::awaitable<Result<std::vector<AutomationRun>>> recent_automation_runs(const Database& db) {
  co_return co_await db.call([](sqlite::Connection& connection) { return recent_automation_runs_body(connection); });
}

boost::asio::awaitable<Result<std::vector<AutomationRun>>> latest_automation_run(const Database& db) {
  co_return co_await db.call([](sqlite::Connection& connection) { return latest_automation_run_body(connection); });
}

boost::asio::awaitable<Result<std::vector<ListedAutomationRun>>> list_automation_runs(
    const Database& db, std::optional<AutomationRunCursor> cursor) {
  auto body = [cursor = std::move(cursor)](sqlite::Connection& connection) -> Result<std::vector<ListedAutomationRun>> {
    // Left empty without a cursor, it binds as NULL. The "?1 IS NULL" test then lets every row
    // through and after_id plays no part.
    std::optional<std::int64_t> after_time;
    std::string after_id;
    if (cursor) {
      after_time = cursor->created_at;
      after_id = cursor->id;
    }
    // The condition mirrors the sort order, so both must change together. With runs (200,"b"),
    // (200,"a") and (100,"z"), a cursor at (200,"b") returns (200,"a") through the id comparison
    // and (100,"z") through the time comparison. Since the position is a value and not an offset,
    // runs added at the top do not shift later pages.
    auto statement = connection.prepare(
        "SELECT created_at,data FROM automation_runs WHERE (?1 IS NULL OR created_at < ?1 OR (created_at = ?1 AND "
        "id < ?2)) ORDER BY created_at DESC, id DESC LIMIT ?3");
    if (!statement) return std::unexpected(statement.error());
    // 50 + 1 = 51: getting 51 rows tells the caller that more follow. The next cursor has to come
    // from the 50th run, because one made from the 51st would skip that run.
    const auto limit = static_cast<std::int64_t>(kAutomationRunPageSize + 1);
    if (auto bound = statement->bind_all(after_time, after_id, limit); !bound) return std::unexpected(bound.error());
    std::vector<ListedAutomationRun> runs;
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto columns = statement->get_row<std::int64_t, std::string>();
      if (!columns) return std::unexpected(columns.error());
      auto run = json::from_text<AutomationRun>(std::get<1>(*columns));
      if (!run) return std::unexpected(run.error());
      // The time comes from the column, not from the record's started_at, which a claim changes; a
      // cursor built from started_at could skip or repeat runs.
      runs.push_back(ListedAutomationRun{std::get<0>(*columns), std::move(*run)});
    }
    return runs;
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_automation
