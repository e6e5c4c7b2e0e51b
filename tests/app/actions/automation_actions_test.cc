/*
 * Tests saving, deleting and listing automation rules by dispatching the actions by name, as a
 * caller would, and then looking at the answers and the stored rows. Each test starts from one
 * valid rule and changes what it is about. Revisions travel beside the parameters in the call, and
 * a write under an outdated one must be refused. The core's history lock is set directly to show
 * that it closes these actions.
 */
#include "app/actions/automation_actions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/history/history_guard.h"
#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/uuid_text.h"
#include "integrations/automation/script_check.h"
#include "storage/stores/automation/queue.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "support/process_group.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using domain::model::AutomationRule;

class AutomationActionsTest : public playback::testing::PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    add_automation_actions(table_);
    // Saving checks the script file itself, so the baseline rule needs one that exists and can be
    // executed.
    vurn::testing::write_shell_script(script_, "exit 0");
  }
  void TearDown() override {
    // The core may be absent if the base set-up failed. Otherwise its stop is begun before the
    // base class tears down.
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }
  router::ActionResult dispatch(const std::string& name, json::Value params,
                                std::optional<std::uint64_t> expected = std::nullopt) {
    router::ActionCall call{core_.get(), &core_->db, nullptr};
    call.expected_revision = expected;
    return run(table_.dispatch(call, name, std::move(params)));
  }
  // A success is wrapped in "<ok ...>", so an unexpected one shows its value in the failed
  // comparison; a deletion reads "<ok null>".
  static std::string error_of(const router::ActionResult& answer) {
    return answer ? "<ok " + json::to_text(*answer) + ">" : answer.error().message();
  }
  AutomationRule rule() const {
    AutomationRule r;
    r.name = "on message";
    r.trigger = "message.received";
    r.enabled = true;
    r.executable = script_;
    // The space inside the first argument shows that arguments are kept as separate entries and
    // not joined and split again.
    r.args = {"a b", "c"};
    r.timeout_seconds = 5;
    return r;
  }
  router::ActionResult save(const AutomationRule& r, std::optional<std::uint64_t> expected = std::nullopt) {
    return dispatch("save_automation", json::Value(json::Object{{"rule", json::to_value(r)}}), expected);
  }
  // A failed query gives -1, which no expected count can match.
  std::int64_t rule_count() {
    return on_db([](storage::sqlite::Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM automations"); })
        .value_or(-1);
  }
  // A stored hash makes the history start locked, and no hash leaves it open; the hash text itself
  // is not checked by these tests.
  void set_locked(bool locked) {
    auto change = [](core::AppCore& core, bool locked) -> boost::asio::awaitable<void> {
      auto state = co_await core.delivery.lock();
      if (state) {
        (*state)->history_lock =
            core::HistoryLock::from_stored_hash(locked ? std::optional<std::string>("x") : std::nullopt);
      }
    };
    run(change(*core_, locked));
  }

  router::ActionTable table_;
  vurn::testing::TempDir dir_;
  // Uses `dir_`, which has to stay declared above it: members are initialised in the order of
  // declaration.
  std::string script_ = dir_ / "run.sh";
};

TEST_F(AutomationActionsTest, SaveRefusesRulesThatCannotRunAndStoresNothing) {
  const std::string folder = dir_ / "folder";
  std::filesystem::create_directory(folder);
  const std::string plain = dir_ / "notes.txt";
  vurn::testing::write_file(plain, "x");
  const std::string invalid = "请填写名称、有效事件、脚本绝对路径和 1–120 秒超时";
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture; the two paths are handed in
    // as arguments instead.
    void (*edit)(AutomationRule&, const std::string& folder, const std::string& plain);
    std::string error;
  };
  const Case cases[] = {
      {"trailing space in the trigger", [](AutomationRule& r, auto&, auto&) { r.trigger = "message.received "; },
       invalid},
      {"trigger in capitals", [](AutomationRule& r, auto&, auto&) { r.trigger = "Message.Received"; }, invalid},
      {"blank name", [](AutomationRule& r, auto&, auto&) { r.name = " \t"; }, invalid},
      {"timeout 0", [](AutomationRule& r, auto&, auto&) { r.timeout_seconds = 0; }, invalid},
      {"timeout 121", [](AutomationRule& r, auto&, auto&) { r.timeout_seconds = 121; }, invalid},
      {"relative path", [](AutomationRule& r, auto&, auto&) { r.executable = "run.sh"; }, invalid},
      {"folder", [](AutomationRule& r, auto& f, auto&) { r.executable = f; }, "请选择文件，不能选择文件夹"},
      {"missing file", [](AutomationRule& r, auto& f, auto&) { r.executable = f + "/none"; },
       "找不到所选脚本，请重新选择"},
      {"not executable", [](AutomationRule& r, auto&, auto& p) { r.executable = p; },
       integrations::automation::kScriptNotExecutableText},
      {"33 arguments", [](AutomationRule& r, auto&, auto&) { r.args.assign(33, "x"); }, "脚本参数过多或过长"},
      {"an argument of 4097 bytes", [](AutomationRule& r, auto&, auto&) { r.args = {std::string(4097, 'x')}; },
       "脚本参数过多或过长"},
      {"unknown source", [](AutomationRule& r, auto&, auto&) { r.source_id = "nowhere"; }, "来源不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh valid rule, so the error can only come from that one change.
    AutomationRule r = rule();
    c.edit(r, folder, plain);
    EXPECT_EQ(error_of(save(r)), c.error);
  }
  EXPECT_EQ(rule_count(), 0);
  // The largest values allowed, each one below a refused case above: 32 arguments against 33, 4096
  // bytes against 4097 and 120 seconds against 121.
  AutomationRule limits = rule();
  limits.args.assign(32, std::string(4096, 'x'));
  limits.timeout_seconds = 120;
  EXPECT_TRUE(save(limits)) << "32 arguments of 4096 bytes and 120 s are allowed";
}

TEST_F(AutomationActionsTest, ANewRuleGetsAUuidAndRevisionOneAndSavesAgainUnderItsRevision) {
  auto created = save(rule());
  ASSERT_TRUE(created) << error_of(created);
  auto stored = json::from_value<AutomationRule>(*created).value();
  EXPECT_TRUE(domain::is_uuid_text(stored.id)) << stored.id;
  EXPECT_EQ(stored.revision, 1u);
  EXPECT_EQ(stored.args, (std::vector<std::string>{"a b", "c"}));

  // The first save under revision 1 raises it to 2, so the same call repeated below is a conflict
  // and adds no second row.
  stored.name = "renamed";
  auto updated = save(stored, 1);
  ASSERT_TRUE(updated) << error_of(updated);
  EXPECT_EQ(json::from_value<AutomationRule>(*updated).value().revision, 2u);
  EXPECT_EQ(error_of(save(stored, 1)), storage::db_revisions::kConfigurationConflictText);
  EXPECT_EQ(rule_count(), 1);

  // Deletion follows the same rule: the outdated revision 1 is refused and the rule stays, then 2
  // removes it.
  EXPECT_EQ(error_of(dispatch("delete_automation", json::Value(json::Object{{"id", json::Value(stored.id)}}), 1)),
            storage::db_revisions::kConfigurationConflictText);
  EXPECT_EQ(error_of(dispatch("delete_automation", json::Value(json::Object{{"id", json::Value(stored.id)}}), 2)),
            "<ok null>");
  EXPECT_EQ(rule_count(), 0);
}

TEST_F(AutomationActionsTest, RunsComeInPagesOfFiftyWithTheCursorOfTheLast) {
  AutomationRule r = rule();
  r.id = "r1";
  ASSERT_TRUE(save(r));
  // One enabled rule matches the event, so 120 events make 120 runs.
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(run(storage::db_automation::record_automation_event(core_->db, "message.received", std::nullopt,
                                                                    json::Value(json::Object{}))));
  }
  // Runs created in the same millisecond are ordered by id.
  ASSERT_TRUE(on_db([](storage::sqlite::Connection& c) {
    // Integer division puts seven rows on one time: rowids 7 to 13 all get 1001. Such a group can
    // lie across the end of a page, where a cursor made of the time alone would skip or repeat
    // runs.
    return c.execute("UPDATE automation_runs SET created_at=1000+(rowid/7)");
  }));
  std::vector<std::size_t> sizes;
  std::set<std::string> seen;
  json::Value params(json::Object{});
  // Three pages are expected; the limit of five ends the loop if the cursor never becomes null,
  // and the sizes then fail the comparison.
  for (int page = 0; page < 5; ++page) {
    auto answer = dispatch("get_automation_runs", params);
    ASSERT_TRUE(answer) << error_of(answer);
    const json::Array& items = answer->find("items")->as_array();
    sizes.push_back(items.size());
    for (const json::Value& item : items) seen.insert(item.find("id")->as_string());
    const json::Value& next = *answer->find("next_cursor");
    if (next.is_null()) break;
    ASSERT_EQ(next.as_array().size(), 2u);
    // The second part of the cursor is the id of the page's last run, which settles the order
    // among runs of equal time.
    EXPECT_EQ(next.as_array()[1], *items.back().find("id"));
    params = json::Value(json::Object{{"cursor", next}});
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  // The pages add up to 120 items, so 120 different ids mean that none was repeated or left out.
  EXPECT_EQ(seen.size(), 120u);
}

TEST_F(AutomationActionsTest, EveryActionWaitsForTheHistoryToBeUnlocked) {
  // Saved while the history is still open, so that the count of 1 at the end shows that the locked
  // save added nothing.
  ASSERT_TRUE(save(rule()));
  set_locked(true);
  const json::Value id(json::Object{{"id", json::Value(std::string("x"))}});
  // get_automation_runs is sent null parameters and still answers with the lock's text.
  for (auto answer : {save(rule()), dispatch("delete_automation", id), dispatch("get_automation_runs", json::Value())}) {
    EXPECT_EQ(error_of(answer), history::kUnlockHistoryFirstText);
  }
  EXPECT_EQ(rule_count(), 1);
}

}  // namespace
}  // namespace vurn::app::actions
