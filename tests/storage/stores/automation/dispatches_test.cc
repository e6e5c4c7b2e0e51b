/*
 * Checks how an automation dispatch ends, by a cancel before it runs or by a finish after it ran.
 * The rows are written directly with SQL, so each test picks the operation state it starts from
 * without going through a claim. Outcomes are judged in the operation's state, the run record, and
 * the rule and payload copies on the dispatch. The calls succeed even when the state doesn't allow
 * the change, so the tests look at the rows and not just at the result.
 */
#include "storage/stores/automation/dispatches.h"

#include "domain/json/record.h"
#include "storage/stores/operations/lifecycle.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::storage::db_automation {
namespace {

namespace json = domain::json;
using domain::model::AutomationRun;

// Built from the id alone, so a test can call it again later and compare with == to show that the
// stored record wasn't touched. For d1 the event is ev-d1, as in the row that enqueue inserts.
AutomationRun accepted_run(const std::string& id) {
  AutomationRun run;
  run.id = id;
  run.operation_id = id;
  run.state = "accepted";
  run.event_id = "ev-" + id;
  run.rule_version = "v1";
  run.rule_id = "rule";
  run.rule_name = "Rule";
  run.event = "message.received";
  run.started_at = 100;
  return run;
}

class DispatchesTest : public db_fixture::ServiceDbTest {
 protected:
  // A dispatch, its operation in `state` and, when asked, its run record.
  void enqueue(const std::string& id, const std::string& state, bool with_run = true) {
    // One id ties the rows together. `state` goes to the operation alone; the run record says
    // accepted even when the operation is running.
    exec("INSERT INTO control_operations VALUES('" + id + "','automation','key-" + id + "','automation.run','v1','" +
         state + "',100,100);INSERT INTO automation_dispatches VALUES('" + id + "','ev-" + id +
         "','rule','v1','{\"id\":\"rule\"}','{\"event\":\"message.received\"}')");
    if (with_run) {
      auto body = [id, data = json::to_text(accepted_run(id))](sqlite::Connection& c) {
        return c.execute("INSERT INTO automation_runs VALUES(?1,100,?2)", id, data);
      };
      ASSERT_TRUE(on_db(std::move(body)));
    }
  }
  AutomationRun stored_run(const std::string& id) {
    auto run = json::from_text<AutomationRun>(
        query<std::string>("SELECT data FROM automation_runs WHERE id='" + id + "'"));
    EXPECT_TRUE(run) << run.error().message();
    return run ? *run : AutomationRun{};
  }
  std::string operation_state(const std::string& id) {
    return query<std::string>("SELECT state FROM control_operations WHERE id='" + id + "'");
  }
  bool copies_kept(const std::string& id) {
    return query<std::int64_t>("SELECT rule_json IS NOT NULL AND payload_json IS NOT NULL FROM "
                               "automation_dispatches WHERE id='" + id + "'") == 1;
  }
};

TEST_F(DispatchesTest, CancellingAnAcceptedDispatchEndsItsRunAndDropsTheStoredCopies) {
  enqueue("d1", "accepted");
  auto cancelled = run(db_operations::cancel_operation(db(), "d1"));
  ASSERT_TRUE(cancelled && cancelled->has_value()) << (cancelled ? "" : cancelled.error().message());
  EXPECT_EQ((*cancelled)->state, "cancelled");
  EXPECT_TRUE((*cancelled)->cancel_requested);
  const AutomationRun r = stored_run("d1");
  EXPECT_EQ(r.state, "cancelled");
  EXPECT_EQ(r.error, "Cancelled before execution");
  EXPECT_TRUE(r.finished_at.has_value());
  EXPECT_FALSE(copies_kept("d1"));

  enqueue("d2", "accepted", false);  // no run record
  // Calls the dispatch cancel directly on the connection. A missing run record must not stop it
  // from ending the operation and dropping the copies.
  auto body = [](sqlite::Connection& c) { return cancel_automation_dispatch(c, "d2"); };
  ASSERT_TRUE(on_db(body));
  EXPECT_EQ(operation_state("d2"), "cancelled");
  EXPECT_FALSE(copies_kept("d2"));
}

TEST_F(DispatchesTest, CancellingARunningDispatchChangesNothing) {
  enqueue("d1", "running");
  auto body = [](sqlite::Connection& c) { return cancel_automation_dispatch(c, "d1"); };
  ASSERT_TRUE(on_db(body));
  EXPECT_EQ(operation_state("d1"), "running");
  EXPECT_TRUE(copies_kept("d1"));
  EXPECT_EQ(stored_run("d1"), accepted_run("d1"));
}

TEST_F(DispatchesTest, FinishRecordsTheOutcomeOfARunningDispatch) {
  for (bool success : {true, false}) {
    const std::string id = success ? "ok" : "bad";
    enqueue(id, "running");
    AutomationRun finished = accepted_run(id);
    // The store replaces this state: the success flag decides between succeeded and failed, and
    // finished_at is filled in though it isn't set here.
    finished.state = "running";
    finished.success = success;
    finished.output = "out";
    ASSERT_TRUE(run(finish_automation_dispatch(db(), finished)));
    const std::string outcome = success ? "succeeded" : "failed";
    EXPECT_EQ(operation_state(id), outcome);
    const AutomationRun r = stored_run(id);
    EXPECT_EQ(r.state, outcome);
    EXPECT_EQ(r.output, "out");
    EXPECT_TRUE(r.finished_at.has_value());
    EXPECT_FALSE(copies_kept(id));
  }
}

TEST_F(DispatchesTest, FinishAfterTheOperationLeftRunningChangesNothing) {
  for (const char* state : {"cancelled", "outcome_unknown"}) {
    // The state name doubles as the id. With success set, a finish that ignored the operation's
    // state would store succeeded and drop the copies.
    enqueue(state, state);
    AutomationRun finished = accepted_run(state);
    finished.success = true;
    ASSERT_TRUE(run(finish_automation_dispatch(db(), finished)));
    EXPECT_EQ(operation_state(state), state);
    EXPECT_EQ(stored_run(state), accepted_run(state));
    EXPECT_TRUE(copies_kept(state));
  }
}

}  // namespace
}  // namespace vurn::storage::db_automation
