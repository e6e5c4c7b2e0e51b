/*
 * Feeds rules and events into the store and reads the resulting rows back with plain SQL, so a
 * test can compare what a call returned with what the database holds. A dispatch, its control
 * operation and its run record share one id, which is why a single id string serves each of the
 * lookups. Helpers such as saved, texts and claim record a test failure and hand back an empty
 * value when a call fails, so the calling test goes on running.
 */
#pragma once
// A service database with helpers for the automation store tests: rules
// saved through the store, events raised through the queue, and the states
// of dispatches, operations and run records read back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/json/record.h"
#include "domain/model/automation.h"
#include "storage/stores/automation/queue.h"
#include "storage/stores/automation/rules.h"
#include "support/service_db_fixture.h"

namespace vurn::storage::db_automation::testing {

namespace json = domain::json;
using domain::model::AutomationRule;
using domain::model::AutomationRun;

class AutomationStoreTest : public db_fixture::ServiceDbTest {
 public:
  using ServiceDbTest::exec;

 protected:
  static AutomationRule rule(const std::string& id, const std::string& trigger = "message.received",
                             std::optional<std::string> source = std::nullopt) {
    AutomationRule r;
    r.id = id;
    r.name = "rule " + id;
    r.trigger = trigger;
    r.source_id = std::move(source);
    r.enabled = true;
    r.executable = "/bin/true";
    r.args = {"a"};
    r.timeout_seconds = 5;
    return r;
  }
  Result<AutomationRule> save(AutomationRule r, std::optional<std::uint64_t> expected = std::nullopt,
                              std::optional<std::string> operation = std::nullopt) {
    return run(save_automation_rule(db(), std::move(r), expected, std::move(operation)));
  }
  // A function that returns a value can't use ASSERT_TRUE, so a refused save is recorded with
  // EXPECT_TRUE and an empty rule comes back. Tests that expect a refusal call save instead.
  AutomationRule saved(AutomationRule r) {
    auto stored = save(std::move(r));
    EXPECT_TRUE(stored) << stored.error().message();
    return stored ? *stored : AutomationRule{};
  }
  void raise(const std::string& trigger, std::optional<std::string> source = std::nullopt) {
    auto done = run(record_automation_event(
        db(), trigger, std::move(source), json::Value(json::Object{{"job_id", json::Value(std::string("j1"))}})));
    // ASSERT_TRUE returns from this helper alone; the calling test carries on after a failure.
    ASSERT_TRUE(done) << done.error().message();
  }

 public:
  // Public, like exec, because a case table calls it through a QueueTest reference, where
  // protected access from the derived test class wouldn't compile. The id goes unescaped into both
  // SQL and JSON, so it must hold no quotes.
  void add_source(const std::string& id, bool enabled) {
    exec("INSERT OR REPLACE INTO sources(id,data) VALUES('" + id + "','{\"id\":\"" + id + "\",\"enabled\":" +
         (enabled ? "true" : "false") + "}')");
  }
 protected:
  std::vector<std::string> texts(const std::string& sql) {
    auto body = [sql](sqlite::Connection& c) -> Result<std::vector<std::string>> {
      auto statement = c.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      std::vector<std::string> out;
      for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto text = statement->get<std::optional<std::string>>(0);
        if (!text) return std::unexpected(text.error());
        out.push_back(text->value_or("<null>"));
      }
    };
    auto got = on_db(std::move(body));
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::vector<std::string>{};
  }
  // "rule_id:operation state" of every dispatch, oldest operation first.
  std::vector<std::string> dispatch_states() {
    // Ties in created_at fall back to the id, the same order as in dispatch_ids, so index i means
    // the same dispatch in both lists.
    return texts(
        "SELECT a.rule_id||':'||o.state FROM automation_dispatches a JOIN control_operations o ON o.id=a.id ORDER BY "
        "o.created_at,a.id");
  }
  std::vector<std::string> dispatch_ids() {
    return texts(
        "SELECT a.id FROM automation_dispatches a JOIN control_operations o ON o.id=a.id ORDER BY o.created_at,a.id");
  }
  AutomationRun stored_run(const std::string& id) {
    auto found = texts("SELECT data FROM automation_runs WHERE id='" + id + "'");
    if (found.size() != 1) {
      ADD_FAILURE() << "no run " << id;
      return {};
    }
    auto parsed = json::from_text<AutomationRun>(found[0]);
    EXPECT_TRUE(parsed) << parsed.error().message();
    return parsed ? *parsed : AutomationRun{};
  }
  std::string operation_state(const std::string& id) {
    return query<std::string>("SELECT state FROM control_operations WHERE id='" + id + "'");
  }
  bool copies_kept(const std::string& id) {
    return query<std::int64_t>(
               "SELECT rule_json IS NOT NULL AND payload_json IS NOT NULL FROM automation_dispatches WHERE id='" + id +
               "'") == 1;
  }
  // An empty result means either that nothing was claimed or that the claim failed; in the second
  // case a test failure is recorded too.
  std::optional<ClaimedAutomationDispatch> claim() {
    auto claimed = run(claim_automation_dispatch(db()));
    EXPECT_TRUE(claimed) << claimed.error().message();
    return claimed ? std::move(*claimed) : std::nullopt;
  }
};

}  // namespace vurn::storage::db_automation::testing
