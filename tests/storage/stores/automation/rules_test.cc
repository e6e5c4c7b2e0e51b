/*
 * Checks how saving and deleting a rule move its revision, and what that does to pending
 * dispatches. A revision lives in two places, a counter read through the revisions store and a
 * member of the rule's JSON, and a save has to keep them equal. The caller may pass the revision
 * it expects; a mismatch is refused with the conflict text and leaves the rows as they were.
 * Passing none skips that check.
 */
#include "storage/stores/automation/rules.h"

#include <gtest/gtest.h>

#include "storage/stores/automation/automation_store_fixture.h"
#include "storage/stores/revisions/configuration_revision.h"

namespace vurn::storage::db_automation {
namespace {

using domain::model::AutomationRule;
using domain::model::AutomationRun;
using testing::AutomationStoreTest;
namespace json = domain::json;

class RulesTest : public AutomationStoreTest {
 protected:
  // Reads the counter, which exists apart from the rule row: it's 0 for an id never saved or
  // deleted, and it goes on after a delete.
  std::uint64_t revision_of(const std::string& id) {
    auto body = [id](sqlite::Connection& c) {
      return db_revisions::configuration_revision(c, db_revisions::kAutomationRuleRevision, id);
    };
    auto got = on_db(std::move(body));
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : 0;
  }
  std::uint64_t stored_revision(const std::string& id) {
    return static_cast<std::uint64_t>(
        query<std::int64_t>("SELECT json_extract(data,'$.revision') FROM automations WHERE id='" + id + "'"));
  }
};

TEST_F(RulesTest, SavesRaiseTheRevisionOnlyForChangedContentAndCancelThePendingDispatches) {
  struct Step {
    const char* what;
    void (*edit)(AutomationRule&);
    std::optional<std::uint64_t> expected;
    std::optional<std::uint64_t> revision;  // none: refused with the conflict text
    bool cancels;
  };
  // The counter goes from 0 to 1, holds for two steps, rises to 2, stays there on the refused
  // step, then rises to 3 and holds. The 40 set by the third step is ignored, since the store
  // assigns the revision itself.
  const Step steps[] = {
      {"new rule", [](AutomationRule&) {}, 0, 1, false},
      {"same content", [](AutomationRule&) {}, 1, 1, false},
      {"only the revision member differs", [](AutomationRule& r) { r.revision = 40; }, 1, 1, false},
      {"changed argument", [](AutomationRule& r) { r.args = {"b"}; }, 1, 2, true},
      {"stale revision", [](AutomationRule& r) { r.args = {"c"}; }, 1, std::nullopt, false},
      {"no expected revision, changed", [](AutomationRule& r) { r.args = {"c"}; }, std::nullopt, 3, true},
      {"no expected revision, unchanged", [](AutomationRule& r) { r.args = {"c"}; }, std::nullopt, 3, false},
  };
  add_source("src", true);
  add_source("other", true);
  AutomationRule base = rule("r1");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    AutomationRule edited = base;
    step.edit(edited);
    // The rule has no source, so both events match and each step after the first adds two accepted
    // dispatches. By the changed argument there are six to cancel.
    if (revision_of("r1") > 0) {  // pending dispatches of the stored rule, for two sources
      raise("message.received", "src");
      raise("message.received", "other");
    }
    const auto before = dispatch_states();
    // COALESCE gives one empty text when there's no row yet, so [0] is valid on the first step
    // too.
    const std::string row_before = texts("SELECT COALESCE((SELECT data FROM automations WHERE id='r1'),'')")[0];
    auto stored = save(edited, step.expected);
    if (!step.revision) {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error().message(), db_revisions::kConfigurationConflictText);
      EXPECT_EQ(dispatch_states(), before);
      EXPECT_EQ(texts("SELECT data FROM automations WHERE id='r1'")[0], row_before);
      continue;
    }
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->revision, *step.revision);
    EXPECT_EQ(revision_of("r1"), *step.revision);
    EXPECT_EQ(stored_revision("r1"), *step.revision);
    EXPECT_EQ(stored->args, edited.args);
    const auto after = dispatch_states();
    for (std::size_t i = 0; i < after.size(); ++i) {
      // Saving doesn't alter the order, so index i is the same dispatch before and after. Those
      // cancelled by an earlier step must stay cancelled.
      const bool was_pending = before[i] == "r1:accepted";
      EXPECT_EQ(after[i], was_pending && step.cancels ? "r1:cancelled" : before[i]) << i;
    }
    base = edited;
  }
}

TEST_F(RulesTest, DeletingRaisesTheRevisionEvenWithoutARuleAndKeepsTheRuns) {
  // Deleting an id that has no rule still moves the counter from 0 to 1, so a save that expects 0
  // is refused as out of date.
  ASSERT_TRUE(run(delete_automation_rule(db(), "ghost", 0)));
  EXPECT_EQ(revision_of("ghost"), 1u);
  auto refused = save(rule("ghost"), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), db_revisions::kConfigurationConflictText);
  EXPECT_EQ(saved(rule("ghost")).revision, 2u);  // a save without a revision still goes through

  saved(rule("r1"));
  // Matches ghost as well as r1, which gives the last check a dispatch that the delete must not
  // touch.
  raise("message.received");
  auto stale = run(delete_automation_rule(db(), "r1", 0));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), db_revisions::kConfigurationConflictText);
  EXPECT_EQ(texts("SELECT id FROM automations WHERE id='r1'").size(), 1u);

  ASSERT_TRUE(run(delete_automation_rule(db(), "r1", 1)));
  EXPECT_EQ(revision_of("r1"), 2u);
  EXPECT_TRUE(texts("SELECT id FROM automations WHERE id='r1'").empty());
  EXPECT_EQ(texts("SELECT json_extract(data,'$.state')||':'||json_extract(data,'$.error') FROM automation_runs "
                  "WHERE json_extract(data,'$.rule_id')='r1'"),
            std::vector<std::string>{"cancelled:Cancelled before execution"});
  EXPECT_EQ(texts("SELECT a.rule_id||':'||o.state FROM automation_dispatches a JOIN control_operations o ON "
                  "o.id=a.id WHERE a.rule_id='ghost'"),
            std::vector<std::string>{"ghost:accepted"});  // another rule's dispatch is left alone
}

TEST_F(RulesTest, ASaveInsideAnOperationRecordsTheRuleAsItsResult) {
  exec("INSERT INTO control_operations VALUES('op1','owner','k1','save_automation','f','running',1,1)");
  ASSERT_TRUE(save(rule("r1"), std::nullopt, "op1"));
  EXPECT_EQ(texts("SELECT kind||':'||resource_id||':'||relation FROM operation_resources WHERE operation_id='op1'"),
            std::vector<std::string>{"automation_rule:r1:result"});

  // The empty id is refused as a resource of the operation, and the rule row must then be absent
  // too.
  auto refused = save(rule(""), std::nullopt, "op1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Invalid operation resource identity");
  EXPECT_TRUE(texts("SELECT id FROM automations WHERE id=''").empty());
}

TEST_F(RulesTest, AnUndecodableStoredRuleFailsTheSaveAndKeepsTheRevision) {
  // Cut-off JSON. A save has to read the stored rule to tell whether the content changed, so it
  // fails and the counter stays at 0.
  exec("INSERT INTO automations VALUES('bad','{\"id\":')");
  auto refused = save(rule("bad"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("line"), std::string::npos) << refused.error().message();
  EXPECT_EQ(revision_of("bad"), 0u);
}

}  // namespace
}  // namespace vurn::storage::db_automation
