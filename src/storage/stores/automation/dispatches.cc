/*
 * Ends automation dispatches in the database, either by cancelling one that has not started or by
 * recording the outcome of one that ran. Both paths first move the row in control_operations with
 * an UPDATE guarded by the expected state, and the count of changed rows decides whether the run
 * record and the stored copies are touched at all. Cancelling relies on the caller's transaction,
 * while finishing opens its own.
 */
#include "storage/stores/automation/dispatches.h"

#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/operations/clock.h"

#include <utility>

namespace vurn::storage::db_automation {

namespace json = domain::json;
using domain::model::AutomationRun;
using db_operations::current_time_ms;

// The row itself stays with both columns NULL, so its UNIQUE(event_id,rule_id,rule_version) entry
// still blocks a second dispatch for the same event, rule and version.
Result<void> drop_stored_copies(sqlite::Connection& connection, std::string_view id) {
  auto cleared =
      connection.execute("UPDATE automation_dispatches SET rule_json=NULL,payload_json=NULL WHERE id=?1", id);
  if (!cleared) return std::unexpected(cleared.error());
  return {};
}

Result<void> migrate_automation_dispatches(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS automation_dispatches(id TEXT PRIMARY KEY,event_id TEXT NOT NULL,rule_id TEXT NOT "
      "NULL,rule_version TEXT NOT NULL,rule_json TEXT,payload_json TEXT,UNIQUE(event_id,rule_id,rule_version));");
}

Result<void> save_automation_run(sqlite::Connection& connection, const AutomationRun& run) {
  auto saved = connection.execute("UPDATE automation_runs SET data=?2 WHERE id=?1", run.id, json::to_text(run));
  if (!saved) return std::unexpected(saved.error());
  return {};
}

Result<void> cancel_automation_dispatch(sqlite::Connection& connection, std::string_view dispatch_id) {
  auto cancelled = connection.execute(
      "UPDATE control_operations SET state='cancelled',updated_at=?2 WHERE id=?1 AND state='accepted'", dispatch_id,
      current_time_ms(connection));
  if (!cancelled) return std::unexpected(cancelled.error());
  // Zero rows means the id is unknown or its operation has already left "accepted". Returning here
  // keeps the copies and the run record of a running or finished dispatch untouched.
  if (*cancelled == 0) return {};
  if (auto dropped = drop_stored_copies(connection, dispatch_id); !dropped) return dropped;
  auto data = connection.query_optional<std::string>("SELECT data FROM automation_runs WHERE id=?1", dispatch_id);
  if (!data) return std::unexpected(data.error());
  // A dispatch without a run record still counts as cancelled; there is just no record to rewrite.
  if (!*data) return {};
  auto run = json::from_text<AutomationRun>(**data);
  if (!run) return std::unexpected(run.error());
  run->state = domain::model::kRunCancelled;
  run->finished_at = current_time_ms(connection);
  run->error = kCancelledBeforeExecutionText;
  return save_automation_run(connection, *run);
}

Result<void> finish_automation_dispatch_body(sqlite::Connection& connection, AutomationRun run) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // One value goes into both the operation row and the run record, so the two cannot disagree
  // about the outcome.
  const std::string_view outcome = run.success ? domain::model::kRunSucceeded : domain::model::kRunFailed;
  const std::int64_t now = current_time_ms(connection);
  auto finished = connection.execute(
      "UPDATE control_operations SET state=?2,updated_at=?3 WHERE id=?1 AND state='running'", run.id, outcome, now);
  if (!finished) return std::unexpected(finished.error());
  // When the run was stopped or recovered in the meantime its operation is "outcome_unknown", the
  // count is 0 and the late outcome is discarded. The commit then has nothing to store.
  if (*finished == 1) {
    run.state = outcome;
    run.finished_at = now;
    if (auto saved = save_automation_run(connection, run); !saved) return saved;
    if (auto dropped = drop_stored_copies(connection, run.id); !dropped) return dropped;
  }
  return tx->commit();
}

boost::asio::awaitable<Result<void>> finish_automation_dispatch(const Database& db, AutomationRun run) {
  // The lambda is not mutable, so the captured run stays const and the body edits its own copy.
  auto body = [run = std::move(run)](sqlite::Connection& connection) {
    return finish_automation_dispatch_body(connection, run);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_automation
