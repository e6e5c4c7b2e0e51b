/*
 * Starts control operations once per principal and request key, moves them between states, reads
 * and pages them, and records cancellation requests. The public coroutines move their arguments
 * into a closure and hand it to db.call, which runs it with a connection; the helpers above them
 * do the longer SQL work. The state column is the shared guard: a transition names the state it
 * expects, so a caller that comes too late gets false instead of overwriting. Cancelling a running
 * operation adds a row in another table and leaves the state alone, so the work has to ask for it
 * and make the move itself.
 */
#include "storage/stores/operations/lifecycle.h"

#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/dispatches.h"
#include "storage/stores/operations/clock.h"

#include <array>
#include <tuple>

namespace vurn::storage::db_operations {

namespace {

constexpr const char* kRandomUnavailableText = "Secure random source unavailable";

// No terminal state stands on the left, so nothing leaves one. Accepted to succeeded is absent as
// well: work must pass through running before it can succeed or fail, while accepted to cancelled
// is direct.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTransitions{{
    {kAccepted, kRunning},
    {kAccepted, kCancelled},
    {kRunning, kSucceeded},
    {kRunning, kFailed},
    {kRunning, kCancelled},
    {kRunning, kOutcomeUnknown},
}};

// Runs a SELECT of operation columns and completes every row read.
template <class... Args>
Result<std::vector<OperationRecord>> select_operations(sqlite::Connection& connection, std::string_view sql,
                                                       const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<OperationRecord> records;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    // Columns are read by position, so sql must select id, method, state, created_at, updated_at
    // in that order. The records still lack resources and the cancel flag, and one unreadable row
    // fails the whole call instead of shortening the list.
    auto record = operation_from_row(*statement);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

// Lookup and insert share one transaction, which makes a repeated request harmless. For example,
// key k1 with method m and fingerprint f1 creates a row; the same call again returns that row as
// existing; k1 with fingerprint f2 is a conflict.
Result<BeginOutcome> begin_body(sqlite::Connection& connection, const std::string& principal,
                                const std::string& request_key, const std::string& method,
                                const std::string& fingerprint) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  using Row = std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t, std::string>;
  auto found = connection.query_optional<Row>(
      "SELECT id,method,state,created_at,updated_at,fingerprint FROM control_operations WHERE principal=?1 AND "
      "request_key=?2",
      principal, request_key);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    auto& [id, stored_method, state, created_at, updated_at, stored_fingerprint] = **found;
    // A default BeginOutcome is kConflict with an empty record, so the caller learns nothing about
    // the stored operation.
    if (stored_method != method || stored_fingerprint != fingerprint) return BeginOutcome{};
    // The empty resources and the false flag are placeholders that the load fills in. The state is
    // the stored one, so a repeated request may get back a running or finished operation.
    auto record = load_operation_resources(
        connection, OperationRecord{std::move(id), std::move(stored_method), std::move(state), created_at,
                                    updated_at, {}, false});
    if (!record) return std::unexpected(record.error());
    return BeginOutcome{BeginOutcome::Kind::kExisting, std::move(*record)};
  }
  const std::int64_t now = current_time_ms(connection);
  // The id is drawn before the insert, so a failing random source leaves no row and the key stays
  // free for another try.
  auto id = platform::random_uuid_v4();
  if (!id) return fail(kRandomUnavailableText);
  // VALUES has no column list and must follow the column order of the table. ?6 is used twice, so
  // both timestamps start equal, and the record returned below repeats the same reading.
  auto inserted = connection.execute("INSERT INTO control_operations VALUES(?1,?2,?3,?4,?5,'accepted',?6,?6)", *id,
                                     principal, request_key, method, fingerprint, now);
  if (!inserted) return std::unexpected(inserted.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return BeginOutcome{BeginOutcome::Kind::kCreated,
                      OperationRecord{std::move(*id), method, std::string(kAccepted), now, now, {}, false}};
}

// The principal is part of the WHERE clause, so an operation of another principal looks exactly
// like one that does not exist.
Result<std::optional<OperationRecord>> operation_of(sqlite::Connection& connection, std::string_view id,
                                                    std::string_view principal) {
  auto rows = select_operations(
      connection, "SELECT id,method,state,created_at,updated_at FROM control_operations WHERE id=?1 AND principal=?2",
      id, principal);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<OperationRecord>();
  auto record = load_operation_resources(connection, std::move(rows->front()));
  if (!record) return std::unexpected(record.error());
  return std::optional<OperationRecord>(std::move(*record));
}

// Expects a limit already checked by list_operations: with 0, the rows->back() below would be
// called on an empty vector.
Result<OperationPage> list_body(sqlite::Connection& connection, const std::optional<std::string>& state,
                                const std::optional<OperationCursor>& before, std::uint64_t limit) {
  // A missing cursor binds NULL, which switches the position test off in SQL; the empty before_id
  // is then not looked at.
  const std::optional<std::int64_t> before_at = before ? std::optional(before->first) : std::nullopt;
  const std::string before_id = before ? before->second : std::string();
  // One row more than asked for is fetched to learn whether another page exists. The id breaks
  // ties between equal timestamps, so rows created in the same millisecond are neither skipped nor
  // repeated across pages.
  auto rows = select_operations(
      connection,
      "SELECT id,method,state,created_at,updated_at FROM control_operations WHERE principal IN ('owner','automation') "
      "AND (?1 IS NULL OR state=?1) AND (?2 IS NULL OR created_at<?2 OR (created_at=?2 AND id<?3)) ORDER BY "
      "created_at DESC,id DESC LIMIT ?4",
      state, before_at, before_id, static_cast<std::int64_t>(limit + 1));
  if (!rows) return std::unexpected(rows.error());
  OperationPage page;
  // With limit 2 and rows created at 30, 20 and 10, the third is dropped and the cursor becomes 20
  // with the second row's id; the next page then starts at 10. With exactly 2 rows, next stays
  // empty.
  if (rows->size() > limit) {
    rows->resize(limit);
    page.next = OperationCursor{rows->back().created_at, rows->back().id};
  }
  for (OperationRecord& row : *rows) {
    auto record = load_operation_resources(connection, std::move(row));
    if (!record) return std::unexpected(record.error());
    page.items.push_back(std::move(*record));
  }
  return page;
}

// The state check, the request and the final read share one transaction, so the state that was
// checked is the state acted upon. An unknown id gives an empty result, and a finished operation
// is returned unchanged, with no request recorded.
Result<std::optional<OperationRecord>> cancel_body(sqlite::Connection& connection, const std::string& id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto found = read_operation(connection, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return found;
  if (!is_terminal_state((*found)->state)) {
    // OR IGNORE keeps the first request and its time when cancellation is asked for again.
    auto requested = connection.execute("INSERT OR IGNORE INTO operation_cancellations VALUES(?1,?2)", id,
                                        current_time_ms(connection));
    if (!requested) return std::unexpected(requested.error());
    // An accepted operation has no running work to notice the request, so its dispatch is
    // cancelled here, in the same transaction.
    if ((*found)->state == kAccepted) {
      if (auto cancelled = db_automation::cancel_automation_dispatch(connection, id); !cancelled) {
        return std::unexpected(cancelled.error());
      }
    }
  }
  // Read again because the first copy predates the request row and the dispatch cancellation; the
  // result must show both.
  auto fresh = read_operation(connection, id);
  if (!fresh) return std::unexpected(fresh.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return fresh;
}

}  // namespace

// Staying in the same state is not a move: running to running gives false.
bool is_operation_transition(std::string_view from, std::string_view to) {
  for (const auto& [allowed_from, allowed_to] : kTransitions) {
    if (from == allowed_from && to == allowed_to) return true;
  }
  return false;
}

// Does not check that the operation exists, so an unknown id reads as not requested.
Result<bool> cancellation_requested(sqlite::Connection& connection, std::string_view id) {
  return connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM operation_cancellations WHERE operation_id=?1)", id);
}

boost::asio::awaitable<Result<BeginOutcome>> begin_operation(const Database& db, std::string principal,
                                                             std::string request_key, std::string method,
                                                             std::string fingerprint) {
  auto body = [principal = std::move(principal), request_key = std::move(request_key), method = std::move(method),
               fingerprint = std::move(fingerprint)](sqlite::Connection& connection) {
    return begin_body(connection, principal, request_key, method, fingerprint);
  };
  co_return co_await db.call(std::move(body));
}

// Compare-and-set on the state column. If two callers both try accepted to running, the first
// update matches the row and the second finds it already running, so one gets true and the other
// false.
boost::asio::awaitable<Result<bool>> transition_operation(const Database& db, std::string id, std::string from,
                                                          std::string to) {
  // Must come before the closure, which moves from and to away.
  if (!is_operation_transition(from, to)) co_return fail(kInvalidTransitionText);
  auto body = [id = std::move(id), from = std::move(from), to = std::move(to)](
                  sqlite::Connection& connection) -> Result<bool> {
    auto changed = connection.execute("UPDATE control_operations SET state=?3,updated_at=?4 WHERE id=?1 AND state=?2",
                                      id, from, to, current_time_ms(connection));
    if (!changed) return std::unexpected(changed.error());
    // The id is the primary key, so the count is 0 or 1; 0 covers both a missing row and a row in
    // another state.
    return *changed == 1;
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<OperationRecord>>> get_operation(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) { return read_operation(connection, id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<OperationRecord>>> get_operation_for(const Database& db,
                                                                                 std::string id,
                                                                                 std::string principal) {
  auto body = [id = std::move(id), principal = std::move(principal)](sqlite::Connection& connection) {
    return operation_of(connection, id, principal);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<OperationPage>> list_operations(const Database& db, std::optional<std::string> state,
                                                              std::optional<OperationCursor> before,
                                                              std::uint64_t limit) {
  // An unknown state text is an error, not an empty page. The upper bound also keeps limit + 1 at
  // 101 or less, well inside the signed type it is cast to.
  if (limit < 1 || limit > kMaxPageLimit || (state && !is_operation_state(*state)) ||
      (before && before->second.size() > kMaxCursorIdBytes)) {
    co_return fail(kInvalidQueryText);
  }
  auto body = [state = std::move(state), before = std::move(before), limit](sqlite::Connection& connection) {
    return list_body(connection, state, before, limit);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::optional<OperationRecord>>> cancel_operation(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) { return cancel_body(connection, id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> cancel_operation_requested(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) { return cancellation_requested(connection, id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> mark_running_operations_unknown(const Database& db) {
  auto body = [](sqlite::Connection& connection) -> Result<void> {
    // Sets the state directly, without the transition check, but makes the same move as the
    // running to outcome_unknown pair. Accepted rows are left alone. Calling this while work is
    // running would make that work's later transitions from running return false.
    auto marked = connection.execute(
        "UPDATE control_operations SET state='outcome_unknown',updated_at=?1 WHERE state='running'",
        current_time_ms(connection));
    if (!marked) return std::unexpected(marked.error());
    return {};
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_operations
