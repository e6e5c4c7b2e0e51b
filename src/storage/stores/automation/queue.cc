/*
 * Moves queued dispatches through their states: raised as "accepted", claimed as "running" or
 * cancelled, and ended as "outcome_unknown" when a run is stopped or was cut off. Each step
 * changes the control operation and the run record in one transaction, so a failure before the
 * commit leaves neither half changed. The claim compares the rule snapshot taken at enqueue with
 * the current rule and source before anything runs. Stored copies survive the claim and are
 * dropped when the dispatch is cancelled, stopped or recovered. Recovery must run before a worker
 * claims anything, because it treats "running" operations as abandoned.
 */
#include "storage/stores/automation/queue.h"

#include <tuple>
#include <utility>
#include <vector>

#include "domain/json/record.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/database/query_json_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/dispatches.h"
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/operations/clock.h"

namespace vurn::storage::db_automation {

namespace json = domain::json;
using domain::model::AutomationRule;
using domain::model::AutomationRun;
using db_operations::current_time_ms;

namespace {

// Reduces a statement's result to success or failure, for places where the number of changed rows
// is not acted on.
Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

struct PendingRow {
  std::string id;
  std::optional<std::string> rule_json;
  std::optional<std::string> payload_json;
  // Empty when the LEFT JOIN finds no run record; the claim then cancels the operation alone.
  std::optional<std::string> run_json;
};

// Collects the whole window before returning, because the claim goes on to update the very state
// column this SELECT filters on, and SQLite does not define whether an open SELECT sees such
// changes.
Result<std::vector<PendingRow>> oldest_accepted(sqlite::Connection& connection) {
  auto kept = connection.prepare_kept(
      "SELECT a.id,a.rule_json,a.payload_json,r.data FROM automation_dispatches a JOIN control_operations o ON "
      "o.id=a.id LEFT JOIN automation_runs r ON r.id=a.id WHERE o.state='accepted' ORDER BY o.created_at,a.id "
      "LIMIT ?1");
  if (!kept) return std::unexpected(kept.error());
  sqlite::Statement& statement = **kept;
  if (auto bound = statement.bind_all(static_cast<std::int64_t>(kClaimWindow)); !bound) {
    return std::unexpected(bound.error());
  }
  std::vector<PendingRow> rows;
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto columns =
        statement.get_row<std::string, std::optional<std::string>, std::optional<std::string>,
                           std::optional<std::string>>();
    if (!columns) return std::unexpected(columns.error());
    auto& [id, rule, payload, run] = *columns;
    rows.push_back(PendingRow{std::move(id), std::move(rule), std::move(payload), std::move(run)});
  }
  return rows;
}

// Whether the dispatch may still run: its source (when the payload names
// one) is enabled, and its rule exists, is enabled and has the snapshot's
// version.
Result<bool> still_wanted(sqlite::Connection& connection, const AutomationRule& snapshot, const json::Value& payload) {
  auto current_text = connection.query_optional<std::string>("SELECT data FROM automations WHERE id=?1", snapshot.id);
  if (!current_text) return std::unexpected(current_text.error());
  // A null source_id, stored for an event that named no source, skips this check.
  if (const json::Value* source = payload.find("source_id"); source && source->is_string()) {
    // json_extract gives 1 for true and 0 for false; COALESCE turns a missing or null flag into 0,
    // so such a source counts as disabled.
    auto enabled = connection.query_optional<std::int64_t>(
        "SELECT COALESCE(json_extract(data,'$.enabled'),0) FROM sources WHERE id=?1", source->as_string());
    if (!enabled) return std::unexpected(enabled.error());
    // No row means the source is gone, and 0 means it is disabled; both refuse the dispatch.
    if (!*enabled || **enabled == 0) return false;
  }
  if (!*current_text) return false;
  auto current = json::from_text<AutomationRule>(**current_text);
  if (!current) return std::unexpected(current.error());
  if (!current->enabled) return false;
  // Both versions are computed here by the same function rather than taken from the stored
  // rule_version column, so two rules compare equal exactly when that function gives them the same
  // result.
  auto current_version = domain::model::automation_rule_version(*current);
  if (!current_version) return std::unexpected(current_version.error());
  auto snapshot_version = domain::model::automation_rule_version(snapshot);
  if (!snapshot_version) return std::unexpected(snapshot_version.error());
  return *current_version == *snapshot_version;
}

}  // namespace

boost::asio::awaitable<Result<void>> record_automation_event(const Database& db, std::string trigger,
                                                             std::optional<std::string> source_id,
                                                             json::Value data) {
  // Each call draws its own identity, so raising the same trigger twice queues two dispatches per
  // matching rule; the uniqueness constraint does not merge them.
  auto event_id = platform::random_uuid_v4();
  if (!event_id) co_return fail("Secure random source unavailable");
  auto body = [event_id = std::move(*event_id), trigger = std::move(trigger), source_id = std::move(source_id),
               data = std::move(data)](sqlite::Connection& connection) -> Result<void> {
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    if (auto queued = enqueue_automation_dispatches(connection, event_id, trigger, source_id, data); !queued) {
      return queued;
    }
    return tx->commit();
  };
  co_return co_await db.call(std::move(body));
}

// One transaction covers the whole pass and ends at the first dispatch still wanted. If rows 1 and
// 2 are stale and row 3 is wanted, 1 and 2 become cancelled and 3 running in the same commit, and
// later rows stay "accepted" for the next call.
Result<std::optional<ClaimedAutomationDispatch>> claim_automation_dispatch_body(sqlite::Connection& connection) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto rows = oldest_accepted(connection);
  if (!rows) return std::unexpected(rows.error());
  for (PendingRow& row : *rows) {
    auto snapshot = json::from_text<AutomationRule>(row.rule_json.value_or(""));
    if (!snapshot) return std::unexpected(snapshot.error());
    auto payload = json::parse(row.payload_json.value_or(""));
    if (!payload) return std::unexpected(payload.error());
    auto wanted = still_wanted(connection, *snapshot, *payload);
    if (!wanted) return std::unexpected(wanted.error());
    const std::int64_t now = current_time_ms(connection);
    // Without a run record there is nothing to hand to the worker or to save an outcome in, so the
    // dispatch is cancelled even when its rule is still wanted.
    if (!row.run_json) {
      if (auto ok = done(connection.execute("UPDATE control_operations SET state='cancelled',updated_at=?2 WHERE id=?1",
                                            row.id, now));
          !ok) {
        return std::unexpected(ok.error());
      }
      if (auto ok = drop_stored_copies(connection, row.id); !ok) return std::unexpected(ok.error());
      continue;
    }
    auto run = json::from_text<AutomationRun>(*row.run_json);
    if (!run) return std::unexpected(run.error());
    if (*wanted) {
      run->state = std::string(domain::model::kRunRunning);
      // Replaces the time of queueing in the record with the time of the claim; the created_at
      // column keeps the former.
      run->started_at = now;
      // The changed-row count can be ignored because the row was selected as "accepted" within
      // this same transaction.
      if (auto ok = done(connection.execute(
              "UPDATE control_operations SET state='running',updated_at=?2 WHERE id=?1 AND state='accepted'", row.id,
              now));
          !ok) {
        return std::unexpected(ok.error());
      }
      if (auto ok = save_automation_run(connection, *run); !ok) return std::unexpected(ok.error());
      // "running" must be committed before the worker gets the dispatch. If the service dies after
      // this point, recovery finds the operation and marks it "outcome_unknown" instead of letting
      // it be claimed again.
      if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
      return ClaimedAutomationDispatch{std::move(*run), std::move(*snapshot), std::move(*payload)};
    }
    run->state = std::string(domain::model::kRunCancelled);
    run->finished_at = now;
    // The one text covers every refusal by still_wanted, including a source that is disabled or
    // gone.
    run->error = kRuleChangedBeforeExecutionText;
    if (auto ok = done(connection.execute(
            "UPDATE control_operations SET state='cancelled',updated_at=?2 WHERE id=?1 AND state='accepted'", row.id,
            now));
        !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = drop_stored_copies(connection, row.id); !ok) return std::unexpected(ok.error());
    if (auto ok = save_automation_run(connection, *run); !ok) return std::unexpected(ok.error());
  }
  // Reached when the window was empty or each row in it was cancelled. Without this commit the
  // cancellations would be lost and the same stale rows read again on the next poll.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return std::nullopt;
}

boost::asio::awaitable<Result<std::optional<ClaimedAutomationDispatch>>> claim_automation_dispatch(
    const Database& db) {
  // Polled by the idle worker. Nothing to claim stays so until a row changes.
  auto body = [](sqlite::Connection& connection) -> Result<Kept<std::optional<ClaimedAutomationDispatch>>> {
    auto claimed = claim_automation_dispatch_body(connection);
    if (!claimed) return std::unexpected(claimed.error());
    // Only an empty answer is marked as one to keep; a kept claim could hand the same dispatch out
    // again. The flag is read before the value is moved from.
    const bool none = !claimed->has_value();
    return Kept<std::optional<ClaimedAutomationDispatch>>{std::move(*claimed), none};
  };
  co_return co_await db.call_kept("automation_claim", 0, std::move(body));
}

boost::asio::awaitable<Result<void>> stop_automation_run(const Database& db, AutomationRun run) {
  auto body = [run = std::move(run)](sqlite::Connection& connection) mutable -> Result<void> {
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    const std::int64_t now = current_time_ms(connection);
    auto stopped = connection.execute(
        "UPDATE control_operations SET state='outcome_unknown',updated_at=?2 WHERE id=?1 AND state='running'", run.id,
        now);
    if (!stopped) return std::unexpected(stopped.error());
    // Stopping and finishing both require "running", so whichever commits first wins. If the
    // script's outcome was already recorded, the count is 0 and that outcome stands.
    if (*stopped == 1) {
      run.state = std::string(domain::model::kRunOutcomeUnknown);
      run.finished_at = now;
      run.error = kStoppedOnRequestText;
      if (auto ok = save_automation_run(connection, run); !ok) return ok;
      if (auto ok = drop_stored_copies(connection, run.id); !ok) return ok;
    }
    return tx->commit();
  };
  co_return co_await db.call(std::move(body));
}

Result<void> recover_automation_runs_body(sqlite::Connection& connection) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // Operations already "outcome_unknown" are selected too, so running this again is harmless and
  // any copies they still hold are cleared. The records are read whole before the loop starts
  // updating the rows the query filters on.
  auto runs = query_json_rows(
      connection,
      "SELECT r.data FROM automation_runs r JOIN control_operations o ON o.id=r.id WHERE o.principal='automation' "
      "AND o.state IN ('running','outcome_unknown')",
      [](std::string_view text) { return json::from_text<AutomationRun>(text); });
  if (!runs) return std::unexpected(runs.error());
  const std::int64_t now = current_time_ms(connection);
  for (AutomationRun& run : *runs) {
    // A record already "outcome_unknown" says when and why it ended; a later
    // start would only overwrite that with its own time and text.
    if (run.state != domain::model::kRunOutcomeUnknown) {
      run.state = std::string(domain::model::kRunOutcomeUnknown);
      run.finished_at = now;
      run.success = false;
      run.error = kServiceStoppedDuringRunText;
      if (auto ok = save_automation_run(connection, run); !ok) return ok;
    }
    // Runs for records skipped above as well, which brings an operation still "running" into line
    // with a record that already says "outcome_unknown". It also moves updated_at of long-ended
    // operations on each start, so that column does not tell when a run ended; finished_at does.
    if (auto ok = done(connection.execute(
            "UPDATE control_operations SET state='outcome_unknown',updated_at=?2 WHERE id=?1", run.id, now));
        !ok) {
      return ok;
    }
    if (auto ok = drop_stored_copies(connection, run.id); !ok) return ok;
  }
  // All runs are recovered in one commit; an error on one returns earlier and leaves the whole set
  // for the next attempt.
  return tx->commit();
}

boost::asio::awaitable<Result<void>> recover_automation_runs(const Database& db) {
  co_return co_await db.call([](sqlite::Connection& connection) { return recover_automation_runs_body(connection); });
}

}  // namespace vurn::storage::db_automation
