/*
 * Follows dispatches through the queue: events are raised, a claim moves one to running or cancels
 * what is out of date, and a stop, a recovery or a history purge ends others. Tests set creation
 * times by hand because claims go by age and rows raised together may share a time. A stored rule
 * is altered with raw SQL where a save would itself cancel the pending dispatches and leave the
 * claim nothing to check. The operation, the run record and the stored copies are then compared,
 * since they have to change together.
 */
#include "storage/stores/automation/queue.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "storage/stores/automation/automation_store_fixture.h"
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/history/retention.h"

namespace vurn::storage::db_automation {
namespace {

using domain::model::AutomationRule;
using domain::model::AutomationRun;
using testing::AutomationStoreTest;
namespace json = domain::json;

class QueueTest : public AutomationStoreTest {
 public:
  // Moves the dispatch's operation to the given creation time.
  void created_at(const std::string& id, std::int64_t when) {
    exec("UPDATE control_operations SET created_at=" + std::to_string(when) + " WHERE id='" + id + "'");
  }
  // Changes the stored rule behind the queue's back (its pending dispatches
  // stay accepted).
  void rewrite_rule(const std::string& id, const std::string& json_path, const std::string& value) {
    // `value` is a SQL expression, not text: 9 stores a number, and json('false') stores a JSON
    // boolean where a bare false would become 0.
    exec("UPDATE automations SET data=json_set(data,'" + json_path + "'," + value + ") WHERE id='" + id + "'");
  }
};

TEST_F(QueueTest, EventsMatchTriggersAndSourcesExactly) {
  saved(rule("any"));
  saved(rule("mine", "message.received", "src"));
  saved(rule("summary", "summary.ready"));
  struct Case {
    const char* trigger;
    std::optional<std::string> source;
    std::vector<std::string> rules;
  };
  // The trigger must match exactly, so a capital letter or a trailing space finds no rule. A rule
  // without a source takes events from anywhere; mine needs src, so elsewhere and no source both
  // leave just any.
  const Case cases[] = {
      {"message.received", "src", {"any", "mine"}},
      {"message.received", "elsewhere", {"any"}},
      {"message.received", std::nullopt, {"any"}},
      {"Message.Received", "src", {}},
      {"message.received ", "src", {}},
      {"summary.ready", "src", {"summary"}},
      {"presence.returned", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trigger) + "/" + c.source.value_or("-"));
    exec("DELETE FROM automation_dispatches");
    raise(c.trigger, c.source);
    EXPECT_EQ(texts("SELECT rule_id FROM automation_dispatches ORDER BY rule_id"), c.rules);
  }
}

TEST_F(QueueTest, AClaimCancelsWhatIsNoLongerWantedAndClaimsTheFirstStillWanted) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and get the fixture as an
    // argument.
    void (*spoil)(QueueTest&, const std::string& dispatch);
    bool claimed;
  };
  const Case cases[] = {
      {"unchanged", [](QueueTest&, const std::string&) {}, true},
      {"source disabled", [](QueueTest& t, const std::string&) { t.add_source("src", false); }, false},
      {"source gone", [](QueueTest& t, const std::string&) { t.exec("DELETE FROM sources WHERE id='src'"); }, false},
      {"rule disabled", [](QueueTest& t, const std::string&) { t.rewrite_rule("r", "$.enabled", "json('false')"); },
       false},
      {"rule changed", [](QueueTest& t, const std::string&) { t.rewrite_rule("r", "$.timeout_seconds", "9"); },
       false},
      {"rule deleted", [](QueueTest& t, const std::string&) { t.exec("DELETE FROM automations WHERE id='r'"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Old operations stay behind, but dispatch_ids joins them to the dispatches, so its first
    // entry is the one raised in this round.
    exec("DELETE FROM automation_dispatches; DELETE FROM automations");
    add_source("src", true);
    saved(rule("r", "message.received", "src"));
    raise("message.received", "src");
    const std::string id = dispatch_ids().at(0);
    // Spoiling comes after the raise: the dispatch was made for the rule and source as they were,
    // and the claim has to notice that they have changed since.
    c.spoil(*this, id);
    auto claimed = claim();
    const AutomationRun r = stored_run(id);
    if (c.claimed) {
      ASSERT_TRUE(claimed);
      EXPECT_EQ(claimed->run.id, id);
      EXPECT_EQ(claimed->run.state, "running");
      EXPECT_EQ(claimed->rule.id, "r");
      EXPECT_EQ(json::to_text(claimed->payload),
                R"({"data":{"job_id":"j1"},"event":"message.received","source_id":"src"})");
      EXPECT_EQ(operation_state(id), "running");
      EXPECT_EQ(r, claimed->run);
      EXPECT_TRUE(copies_kept(id));
    } else {
      EXPECT_FALSE(claimed);
      EXPECT_EQ(operation_state(id), "cancelled");
      EXPECT_EQ(r.state, "cancelled");
      EXPECT_EQ(r.error, kRuleChangedBeforeExecutionText);
      EXPECT_TRUE(r.finished_at);
      EXPECT_FALSE(copies_kept(id));
    }
  }
}

TEST_F(QueueTest, ADispatchWithoutSourceIsNeverCancelledForSourceReasonsAndOneWithoutRunIsCancelled) {
  saved(rule("r"));
  raise("presence.returned");  // no rule listens
  raise("message.received");
  raise("message.received");
  const auto ids = dispatch_ids();
  ASSERT_EQ(ids.size(), 2u);
  // The older dispatch loses its run record below. One claim must cancel it, go on to the younger
  // one, and not write a new run record for the cancelled dispatch.
  created_at(ids[0], 1);
  created_at(ids[1], 2);
  exec("DELETE FROM automation_runs WHERE id='" + ids[0] + "'");
  auto claimed = claim();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->run.id, ids[1]);
  EXPECT_EQ(operation_state(ids[0]), "cancelled");
  EXPECT_FALSE(copies_kept(ids[0]));
  EXPECT_TRUE(texts("SELECT id FROM automation_runs WHERE id='" + ids[0] + "'").empty());
}

TEST_F(QueueTest, ThirtyTwoStaleDispatchesAreCancelledByOneClaimAndTheNextIsClaimedAfter) {
  saved(rule("stale", "summary.ready"));
  for (int i = 0; i < 32; ++i) raise("summary.ready");
  // Done before fresh is raised, so time 1 goes to the stale ones alone and they're ahead of it in
  // the queue.
  for (const std::string& id : dispatch_ids()) created_at(id, 1);
  saved(rule("fresh"));
  raise("message.received");
  rewrite_rule("stale", "$.args", "json('[\"changed\"]')");

  // An empty claim doesn't prove that the queue is empty. This one spends itself on the 32
  // cancellations and leaves fresh accepted for the next call.
  EXPECT_FALSE(claim());
  const auto states = dispatch_states();
  ASSERT_EQ(states.size(), 33u);
  EXPECT_EQ(std::count(states.begin(), states.end(), "stale:cancelled"), 32);
  EXPECT_EQ(states.back(), "fresh:accepted");

  auto claimed = claim();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->rule.id, "fresh");
  EXPECT_FALSE(claim());
}

TEST_F(QueueTest, TwoDueDispatchesAreClaimedOldestFirstTiesByIdAndAnUnreadableOneFailsEveryClaim) {
  saved(rule("r"));
  for (int i = 0; i < 3; ++i) raise("message.received");
  auto ids = dispatch_ids();
  // Times 5, 5 and 1 put ids[2] first; the two that tie at 5 then go by the smaller id.
  created_at(ids[0], 5);
  created_at(ids[1], 5);
  created_at(ids[2], 1);
  const std::string first = ids[2];
  const std::string second = std::min(ids[0], ids[1]);
  EXPECT_EQ(claim()->run.id, first);
  EXPECT_EQ(claim()->run.id, second);

  // Breaks the one dispatch still waiting. The store is then called directly, since the claim
  // helper would record the expected error as a test failure.
  exec("UPDATE automation_dispatches SET payload_json='{' WHERE id='" + std::max(ids[0], ids[1]) + "'");
  auto failed = run(claim_automation_dispatch(db()));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("line"), std::string::npos) << failed.error().message();
}

TEST_F(QueueTest, StoppingARunningDispatchMarksItOnceAndLeavesFinishedOnesAlone) {
  saved(rule("r"));
  raise("message.received");
  auto claimed = claim();
  ASSERT_TRUE(claimed);
  const std::string id = claimed->run.id;
  claimed->run.output = "partial";
  ASSERT_TRUE(run(stop_automation_run(db(), claimed->run)));
  AutomationRun stopped = stored_run(id);
  EXPECT_EQ(operation_state(id), "outcome_unknown");
  EXPECT_EQ(stopped.state, "outcome_unknown");
  EXPECT_EQ(stopped.error, kStoppedOnRequestText);
  EXPECT_EQ(stopped.output, "partial");
  EXPECT_FALSE(copies_kept(id));

  // The operation has already left running, so a second stop succeeds but must not replace partial
  // with other.
  AutomationRun again = claimed->run;
  again.output = "other";
  ASSERT_TRUE(run(stop_automation_run(db(), again)));
  EXPECT_EQ(stored_run(id), stopped);
}

TEST_F(QueueTest, RecoveryEndsInterruptedRunsOnceAndKeepsARunStoppedOnRequest) {
  saved(rule("r"));
  for (int i = 0; i < 3; ++i) raise("message.received");
  auto ids = dispatch_ids();
  // Times 0, 1 and 2 fix the claim order: ids[0] is interrupted, ids[1] is stopped, and ids[2] is
  // never claimed and must stay accepted.
  for (std::size_t i = 0; i < ids.size(); ++i) created_at(ids[i], static_cast<std::int64_t>(i));
  auto interrupted = claim();
  auto stopped = claim();
  ASSERT_TRUE(interrupted && stopped);
  ASSERT_TRUE(run(stop_automation_run(db(), stopped->run)));
  // Taken before the recovery, to show below that it leaves the stop's error text in place.
  const AutomationRun stopped_record = stored_run(stopped->run.id);

  ASSERT_TRUE(run(recover_automation_runs(db())));
  const AutomationRun recovered = stored_run(interrupted->run.id);
  EXPECT_EQ(recovered.state, "outcome_unknown");
  EXPECT_FALSE(recovered.success);
  EXPECT_EQ(recovered.error, kServiceStoppedDuringRunText);
  EXPECT_TRUE(recovered.finished_at);
  EXPECT_EQ(operation_state(interrupted->run.id), "outcome_unknown");
  EXPECT_FALSE(copies_kept(interrupted->run.id));
  EXPECT_EQ(operation_state(ids[2]), "accepted");
  EXPECT_TRUE(copies_kept(ids[2]));

  ASSERT_TRUE(run(recover_automation_runs(db())));  // a second restart
  EXPECT_EQ(stored_run(interrupted->run.id), recovered);
  EXPECT_EQ(stored_run(stopped->run.id), stopped_record);
  EXPECT_EQ(stopped_record.error, kStoppedOnRequestText);

  // The run has already ended, yet a record that can't be decoded still makes the recovery fail.
  exec("UPDATE automation_runs SET data='{' WHERE id='" + interrupted->run.id + "'");
  EXPECT_FALSE(run(recover_automation_runs(db())));
}

TEST_F(QueueTest, ClearingTheHistoryKeepsTheDispatchIdentities) {
  saved(rule("r"));
  // Uses a fixed event identity. raise wouldn't do here, because repeated calls to it make
  // separate dispatches.
  auto enqueue = [this] {
    auto body = [](sqlite::Connection& c) {
      return enqueue_automation_dispatches(c, "message.received:e1", "message.received", std::nullopt,
                                           json::Value(json::Object{}));
    };
    ASSERT_TRUE(on_db(std::move(body)));
  };
  enqueue();
  ASSERT_TRUE(run(purge_all_history(db())));
  EXPECT_EQ(dispatch_states(), std::vector<std::string>{"r:cancelled"});
  EXPECT_TRUE(texts("SELECT id FROM automation_runs").empty());
  // The cancelled dispatch row outlives the purge and still holds the identity, so the same event
  // adds nothing even though its run record is gone.
  enqueue();
  EXPECT_EQ(dispatch_states(), std::vector<std::string>{"r:cancelled"});
  EXPECT_FALSE(claim());
}

}  // namespace
}  // namespace vurn::storage::db_automation
