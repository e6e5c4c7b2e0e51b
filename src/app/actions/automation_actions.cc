#include "app/actions/automation_actions.h"

#include <optional>
#include <string>
#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/history/history_guard.h"
#include "domain/json/record.h"
#include "domain/model/automation.h"
#include "integrations/automation/script_check.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/stores/automation/records.h"
#include "storage/stores/automation/rules.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
namespace db_automation = storage::db_automation;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = boost::asio::awaitable<ActionResult>;

Answer action_save_automation(const ActionCall& call, router::SaveAutomationParams params) {
  storage::Database db = *call.database;
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  domain::model::AutomationRule& rule = params.rule;
  if (auto valid = domain::model::validate_automation_rule(rule); !valid) co_return std::unexpected(valid.error());
  if (rule.source_id) {
    auto source = co_await storage::db_sources::get_source(db, *rule.source_id);
    if (!source) co_return std::unexpected(source.error());
  }
  if (auto checked = integrations::automation::validate_automation_script(rule); !checked) {
    co_return std::unexpected(checked.error());
  }
  if (rule.id.empty()) {
    auto id = platform::random_uuid_v4();
    if (!id) co_return fail("Secure random source unavailable");
    rule.id = std::move(*id);
  }
  auto stored =
      co_await db_automation::save_automation_rule(db, std::move(rule), call.expected_revision, call.operation_id);
  if (!stored) co_return std::unexpected(stored.error());
  call.delivery().notify_changed();
  co_return json::to_value(*stored);
}

Answer action_delete_automation(const ActionCall& call, router::IdParams params) {
  storage::Database db = *call.database;
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  auto deleted = co_await db_automation::delete_automation_rule(db, std::move(params.id), call.expected_revision);
  if (!deleted) co_return std::unexpected(deleted.error());
  call.delivery().notify_changed();
  co_return json::Value();
}

Answer action_get_automation_runs(const ActionCall& call, router::AutomationRunsParams params) {
  storage::Database db = *call.database;
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  std::optional<db_automation::AutomationRunCursor> cursor;
  if (params.cursor) cursor = db_automation::AutomationRunCursor{params.cursor->first, params.cursor->second};
  auto runs = co_await db_automation::list_automation_runs(db, std::move(cursor));
  if (!runs) co_return std::unexpected(runs.error());
  json::Value next_cursor;
  if (runs->size() > db_automation::kAutomationRunPageSize) {
    runs->resize(db_automation::kAutomationRunPageSize);
    const db_automation::ListedAutomationRun& last = runs->back();
    next_cursor = json::to_value(router::PageCursor{last.created_at, last.run.id});
  }
  // The history may have been locked while the page was read.
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  json::Array items;
  for (const db_automation::ListedAutomationRun& listed : *runs) items.push_back(json::to_value(listed.run));
  co_return json::Value(json::Object{{"items", json::Value(std::move(items))}, {"next_cursor", std::move(next_cursor)}});
}

}  // namespace

void add_automation_actions(router::ActionTable& table) {
  table.add<Action::save_automation>(action_save_automation);
  table.add<Action::delete_automation>(action_delete_automation);
  table.add<Action::get_automation_runs>(action_get_automation_runs);
}

}  // namespace vurn::app::actions
