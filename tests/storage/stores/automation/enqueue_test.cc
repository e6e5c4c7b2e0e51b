/*
 * Checks which rules turn an event into dispatches and which rows come with each one. Rules are
 * written straight into the automations table, then events are enqueued on the same connection and
 * the tables are read back as multisets. The event identity, the rule and its version together
 * decide whether a dispatch is new, so repeating an event adds nothing until the rule changes.
 */
#include "storage/stores/automation/enqueue.h"

#include "domain/json/record.h"
#include "domain/model/automation.h"
#include "support/service_connection_fixture.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_automation {
namespace {

namespace json = domain::json;

class EnqueueTest : public db_fixture::ServiceConnectionTest {
 protected:
  void add_rule(const std::string& id, const std::string& trigger, std::optional<std::string> source,
                std::uint64_t revision = 1, bool enabled = true) {
    domain::model::AutomationRule rule;
    // The revision is part of the stored rule, so raising it alone gives the rule a new version
    // and lets an old event dispatch again.
    rule.revision = revision;
    rule.id = id;
    rule.name = "rule " + id;
    rule.trigger = trigger;
    rule.source_id = std::move(source);
    rule.enabled = enabled;
    rule.executable = "/bin/true";
    rule.timeout_seconds = 5;
    auto done = db().execute("INSERT OR REPLACE INTO automations VALUES(?1,?2)", id, json::to_text(rule));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  void enqueue(const std::string& event, const std::optional<std::string>& source) {
    json::Object data;
    data.insert_or_assign("job_id", json::Value(std::string("job-1")));
    auto done = enqueue_automation_dispatches(db(), event, "message.received", source, json::Value(std::move(data)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  // A multiset ignores row order but still counts duplicates, which the any@e1 pair below depends
  // on.
  std::multiset<std::string> dispatches() { return texts("SELECT rule_id||'@'||event_id FROM automation_dispatches"); }
};

TEST_F(EnqueueTest, MatchingRulesGetOneDispatchPerEventAndVersion) {
  add_rule("any", "message.received", std::nullopt);
  add_rule("mine", "message.received", "src");
  add_rule("other", "message.received", "elsewhere");
  add_rule("off", "message.received", std::nullopt, 1, false);
  add_rule("summary", "summary.ready", std::nullopt);
  enqueue("e1", "src");
  enqueue("e1", "src");  // the same identity again
  enqueue("e2", std::nullopt);
  // e1 from src reaches any and mine, its repeat adds nothing, and e2 without a source reaches any
  // alone, which makes three.
  EXPECT_EQ(dispatches(), (std::multiset<std::string>{"any@e1", "mine@e1", "any@e2"}));

  add_rule("any", "message.received", std::nullopt, 2);  // a new version dispatches again
  enqueue("e1", "src");
  EXPECT_EQ(dispatches(), (std::multiset<std::string>{"any@e1", "any@e1", "mine@e1", "any@e2"}));

  // Each dispatch has its accepted operation, run record and resources under one id.
  EXPECT_EQ(texts("SELECT COUNT(*)||'' FROM automation_dispatches a JOIN control_operations o ON o.id=a.id AND "
                  "o.principal='automation' AND o.method='automation.run' AND o.state='accepted' AND "
                  "o.fingerprint=a.rule_version JOIN automation_runs r ON r.id=a.id AND "
                  "json_extract(r.data,'$.state')='accepted' AND json_extract(r.data,'$.event_id')=a.event_id"),
            std::multiset<std::string>{"4"});
  // Each of the four dispatches links its run as created and one job as target.
  EXPECT_EQ(texts("SELECT kind||':'||relation||':'||COUNT(*) FROM operation_resources GROUP BY kind,relation"),
            (std::multiset<std::string>{"automation_run:created:4", "job:target:4"}));
  // A missing source is written as an explicit null, and the text must match exactly, key order
  // included.
  EXPECT_EQ(texts("SELECT payload_json FROM automation_dispatches WHERE event_id='e2'"),
            std::multiset<std::string>{R"({"data":{"job_id":"job-1"},"event":"message.received","source_id":null})"});
}

TEST_F(EnqueueTest, UnreadableRuleFailsTheEnqueue) {
  // Valid JSON, but without the fields of a rule. The whole call must fail instead of skipping the
  // row.
  exec("INSERT INTO automations VALUES('bad','{}')");
  auto done = enqueue_automation_dispatches(db(), "e", "message.received", std::nullopt, json::Value());
  EXPECT_FALSE(done.has_value());
}

}  // namespace
}  // namespace vurn::storage::db_automation
