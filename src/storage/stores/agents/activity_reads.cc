/*
 * Builds the JSON objects of the activity lists from `agent_activity` rows joined to their jobs,
 * and counts the rows of a time window. The two list statements are put together from shared SQL
 * pieces and begin with the same columns, which agent_activity_json decodes by position. list_body
 * runs the recent statement once and the check statement once per key, both through append_rows;
 * the first error drops the whole list.
 */
#include "storage/stores/agents/activity_reads.h"

#include <optional>
#include <string>

#include "domain/json/record.h"
#include "domain/model/agent.h"
#include "domain/text/utf8.h"
#include "storage/database/database.h"

namespace vurn::storage::db_agents {

namespace json = domain::json;

namespace {

// 24 hours: at clock 100000000 the window starts at 13600000.
constexpr std::int64_t kRecentWindowMs = 86'400'000;
constexpr std::size_t kSessionChars = 8;
// `test` and `report` are matched against the kind, the others against the client. Their order
// here is the order of `checks`; a key without a row leaves no entry.
constexpr const char* kCheckKeys[] = {"test", "report", "claude", "codex", "cursor", "open_code", "gemini", "copilot"};

// The order and types must agree with get_row in agent_activity_json. A row without a job has
// nulls in the job's columns, except the last, where IS NOT NULL gives 0.
constexpr std::string_view kColumns =
    "SELECT a.id, a.data, a.pending, a.job_id, j.status, json_extract(j.data,'$.delivery_mode'), "
    "json_extract(j.data,'$.wait_reason'), json_extract(j.data,'$.error') IS NOT NULL";
// COALESCE keeps the rows that have no job, or whose job has no `deleted` member.
constexpr std::string_view kFrom =
    " FROM agent_activity a LEFT JOIN jobs j ON j.id=a.job_id WHERE COALESCE(json_extract(j.data,'$.deleted'),0)=0";
// The pending rows, then the rows of the window that end their session,
// newest first, at most 100. Each half walks the agent_recent index in its
// order and stops at its hundredth row, so neither the rows before the window
// nor the window's rows after the hundredth are read; the two halves of at
// most 100 rows each are then ordered together (occurred_at and rowid ride
// along as two more columns for that).
constexpr std::string_view kRecentHalf =
    ", a.occurred_at, a.rowid FROM agent_activity a LEFT JOIN jobs j ON j.id=a.job_id WHERE a.dismissed=0 AND ";
constexpr std::string_view kRecentOrder =
    " AND COALESCE(json_extract(j.data,'$.deleted'),0)=0 ORDER BY a.occurred_at DESC,a.rowid DESC LIMIT 100)";
constexpr std::string_view kPendingRows = "a.pending=1";
// Only the newest row of a session qualifies, with rowid breaking ties: of rows at 10 and 20, the
// one at 20. The inner select ignores `pending` and `dismissed`, so when the newest row is either,
// no older row takes its place here.
constexpr std::string_view kWindowRows =
    "a.pending=0 AND a.occurred_at>=?1 AND a.rowid=(SELECT b.rowid FROM agent_activity b WHERE b.session=a.session "
    "ORDER BY b.occurred_at DESC,b.rowid DESC LIMIT 1)";

// Each half sits in its own SELECT * FROM (...) because SQLite takes no ORDER BY or LIMIT on a
// single member of a UNION. The halves differ in `pending`, so UNION ALL repeats no row. With 30
// pending and 100 window rows, the outer limit keeps the 30 and the newest 70 of the others.
std::string recent_statement() {
  std::string sql;
  for (std::string_view rows : {kPendingRows, kWindowRows}) {
    sql.append(sql.empty() ? "SELECT * FROM (" : " UNION ALL SELECT * FROM (");
    sql.append(kColumns).append(kRecentHalf).append(rows).append(kRecentOrder);
  }
  // 3 is `pending`, 9 and 10 are occurred_at and rowid; a column added to kColumns shifts the last
  // two.
  return sql.append(" ORDER BY 3 DESC,9 DESC,10 DESC LIMIT 100");
}

// The newest row of the key is chosen first and the `deleted` filter of kFrom applies to it
// afterwards, so a deleted job leaves the key empty rather than bringing up an older row.
constexpr std::string_view kCheckTail =
    " AND a.rowid=(SELECT rowid FROM agent_activity WHERE CASE WHEN json_extract(data,'$.kind') IN "
    "('test','report') THEN json_extract(data,'$.kind') ELSE json_extract(data,'$.client') END = ?1 ORDER BY "
    "occurred_at DESC,rowid DESC LIMIT 1)";

json::Value optional_text(std::optional<std::string> value) {
  return value ? json::Value(std::move(*value)) : json::Value();
}

Result<void> append_rows(sqlite::Statement& statement, std::vector<json::Value>& out) {
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto value = agent_activity_json(statement);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
}

Result<AgentActivityList> list_body(sqlite::Connection& connection) {
  AgentActivityList list;
  auto recent = connection.prepare(recent_statement());
  if (!recent) return std::unexpected(recent.error());
  // ?1 occurs only in the window half; pending rows are listed however old they are.
  if (auto bound = recent->bind_all(connection.clock().now_ms() - kRecentWindowMs); !bound) {
    return std::unexpected(bound.error());
  }
  if (auto read = append_rows(*recent, list.recent); !read) return std::unexpected(read.error());
  auto checks = connection.prepare(std::string(kColumns).append(kFrom).append(kCheckTail));
  if (!checks) return std::unexpected(checks.error());
  for (const char* key : kCheckKeys) {
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    checks->reset();
    if (auto bound = checks->bind_all(key); !bound) return std::unexpected(bound.error());
    if (auto read = append_rows(*checks, list.checks); !read) return std::unexpected(read.error());
  }
  return list;
}

}  // namespace

// Data that does not parse as a signal is an error, and through append_rows it fails the whole
// list, not just this row.
Result<json::Value> agent_activity_json(const sqlite::Statement& row) {
  auto columns = row.get_row<std::string, std::string, bool, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::string>, std::optional<std::string>, bool>();
  if (!columns) return std::unexpected(columns.error());
  auto& [id, data, pending, job_id, status, delivery_mode, wait_reason, error] = *columns;
  auto signal = json::from_text<domain::model::Signal>(data);
  if (!signal) return std::unexpected(signal.error());
  json::Value shown = json::to_value(*signal);
  // Shown shortened to at most 8 characters; advance_chars supplies the byte offset for substr, so
  // the cut does not split a UTF-8 character.
  const std::string& session = signal->session;
  return json::Value(json::Object{
      {"can_focus", json::Value(false)},
      {"client", *shown.find("client")},
      {"delivery_mode", optional_text(std::move(delivery_mode))},
      {"error", json::Value(error)},
      {"id", json::Value(std::move(id))},
      {"job_id", optional_text(std::move(job_id))},
      {"kind", *shown.find("kind")},
      {"occurred_at", json::Value(signal->occurred_at)},
      {"pending", json::Value(pending)},
      {"project", json::Value(signal->project)},
      {"project_id", json::Value(signal->project_id)},
      {"session", json::Value(session.substr(0, domain::text::advance_chars(session, 0, kSessionChars)))},
      {"status", optional_text(std::move(status))},
      {"wait_reason", optional_text(std::move(wait_reason))},
  });
}

Result<std::pair<std::int64_t, std::int64_t>> agent_activity_counts_body(sqlite::Connection& connection,
                                                                         std::int64_t from, std::int64_t to) {
  // The sum over no rows is NULL, so coalesce makes an empty window (0, 0). Unlike the lists, this
  // does not look at the job, so rows of deleted jobs count.
  auto counted = connection.query_row<std::tuple<std::int64_t, std::int64_t>>(
      "SELECT count(*),coalesce(sum(pending),0) FROM agent_activity WHERE occurred_at BETWEEN ?1 AND ?2 AND "
      "dismissed=0 AND json_extract(data,'$.kind')!='test'",
      from, to);
  if (!counted) return std::unexpected(counted.error());
  return std::pair{std::get<0>(*counted), std::get<1>(*counted)};
}

boost::asio::awaitable<Result<std::pair<std::int64_t, std::int64_t>>> agent_activity_counts(const Database& db,
                                                                                           std::int64_t from,
                                                                                           std::int64_t to) {
  auto body = [from, to](sqlite::Connection& connection) { return agent_activity_counts_body(connection, from, to); };
  co_return co_await db.call(std::move(body));
}

Result<AgentActivityList> list_agent_activity_body(sqlite::Connection& connection) { return list_body(connection); }

boost::asio::awaitable<Result<AgentActivityList>> list_agent_activity(const Database& db) {
  co_return co_await db.call([](sqlite::Connection& connection) { return list_body(connection); });
}

}  // namespace vurn::storage::db_agents
