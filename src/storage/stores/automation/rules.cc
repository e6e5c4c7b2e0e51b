/*
 * Keeps a rule's row and its configuration revision in step by writing both inside one
 * transaction. A save checks the expected revision, compares the incoming rule with the stored row
 * and, if they differ, raises the revision and cancels waiting dispatches before it writes the
 * row. A delete takes the same path without the comparison. Leaving a body early, on a conflict or
 * a failed statement, skips the commit, so nothing written up to there stays. The coroutine
 * wrappers hand each body to the database as a single call.
 */
#include "storage/stores/automation/rules.h"

#include <utility>

#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/cancel_pending.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/revisions/configuration_content.h"
#include "storage/stores/revisions/configuration_revision.h"

namespace vurn::storage::db_automation {

namespace json = domain::json;
using domain::model::AutomationRule;
using db_revisions::kAutomationRuleRevision;

namespace {

// Whether `rule` differs from the stored row, its revision aside; a rule
// with no row has changed.
Result<bool> rule_changed(sqlite::Connection& connection, const AutomationRule& rule) {
  auto stored_text = connection.query_optional<std::string>("SELECT data FROM automations WHERE id=?1", rule.id);
  if (!stored_text) return std::unexpected(stored_text.error());
  if (!*stored_text) return true;
  auto stored = json::from_text<AutomationRule>(**stored_text);
  if (!stored) return std::unexpected(stored.error());
  // Both sides go through the same conversion after parsing, so spacing or key order in the stored
  // text cannot make an equal rule look changed.
  auto before = db_revisions::configuration_content(*stored);
  if (!before) return std::unexpected(before.error());
  auto after = db_revisions::configuration_content(rule);
  if (!after) return std::unexpected(after.error());
  return *before != *after;
}

}  // namespace

// The revision the caller left in `rule` is overwritten before the write; a caller states the
// revision it relies on through `expected_revision`.
Result<AutomationRule> save_automation_rule_body(sqlite::Connection& connection, AutomationRule rule,
                                                 std::optional<std::uint64_t> expected_revision,
                                                 const std::optional<std::string>& operation_id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto current =
      db_revisions::check_configuration_revision(connection, kAutomationRuleRevision, rule.id, expected_revision);
  if (!current) return std::unexpected(current.error());
  // This has to run before the upsert below, which replaces the very row it compares against.
  auto changed = rule_changed(connection, rule);
  if (!changed) return std::unexpected(changed.error());
  // With revision 4 stored, an unchanged rule is written back with 4, while a changed one takes
  // the raised value, 5, a few lines down.
  rule.revision = *current;
  if (*changed) {
    auto raised = db_revisions::store_configuration_revision(connection, kAutomationRuleRevision, rule.id, *current);
    if (!raised) return std::unexpected(raised.error());
    rule.revision = *raised;
    if (auto cancelled = cancel_pending_automation_dispatches(connection, rule.id, std::nullopt); !cancelled) {
      return std::unexpected(cancelled.error());
    }
  }
  // The row is written even when nothing changed; by now `rule.revision` is final, so the JSON in
  // `data` carries the same number as the revision record.
  auto written = connection.execute(
      "INSERT INTO automations(id,data) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET data=excluded.data", rule.id,
      json::to_text(rule));
  if (!written) return std::unexpected(written.error());
  if (auto recorded =
          db_operations::record_operation_resource(connection, operation_id, "automation_rule", rule.id, "result");
      !recorded) {
    return std::unexpected(recorded.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return rule;
}

Result<void> delete_automation_rule_body(sqlite::Connection& connection, const std::string& rule_id,
                                         std::optional<std::uint64_t> expected_revision) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // The revision check comes first, so a conflict returns before any dispatch is cancelled or the
  // row removed.
  if (auto bumped =
          db_revisions::bump_configuration_revision(connection, kAutomationRuleRevision, rule_id, expected_revision);
      !bumped) {
    return bumped;
  }
  if (auto cancelled = cancel_pending_automation_dispatches(connection, rule_id, std::nullopt); !cancelled) {
    return cancelled;
  }
  auto deleted = connection.execute("DELETE FROM automations WHERE id=?1", rule_id);
  if (!deleted) return std::unexpected(deleted.error());
  return tx->commit();
}

boost::asio::awaitable<Result<AutomationRule>> save_automation_rule(const Database& db, AutomationRule rule,
                                                                   std::optional<std::uint64_t> expected_revision,
                                                                   std::optional<std::string> operation_id) {
  // The closure owns its copies, so it does not depend on the caller's arguments while the call is
  // awaited.
  auto body = [rule = std::move(rule), expected_revision,
               operation_id = std::move(operation_id)](sqlite::Connection& connection) {
    return save_automation_rule_body(connection, rule, expected_revision, operation_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> delete_automation_rule(const Database& db, std::string rule_id,
                                                            std::optional<std::uint64_t> expected_revision) {
  auto body = [rule_id = std::move(rule_id), expected_revision](sqlite::Connection& connection) {
    return delete_automation_rule_body(connection, rule_id, expected_revision);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_automation
