/*
 * Drives the functions that create, list, edit, pause, resume and cancel reminder plans directly
 * on a test connection, and reads the rows back to check what was stored. The current time is an
 * argument, nearly always kEight or an offset from it, so expected times are exact sums and no
 * clock is read. A typical test makes plans with created(), changes them through action() or
 * edit(), and checks them with stored() or rows(). Revisions tie the steps together: an effective
 * change raises the number by one, and an edit must carry the number now stored.
 */
#include "storage/stores/reminders/plans.h"

#include "domain/json/record.h"
#include "storage/stores/reminders/occurrences.h"
#include "storage/stores/reminders/plan_inputs.h"
#include "storage/stores/reminders/schedule.h"
#include "storage/stores/sources/delete_rows.h"
#include "support/service_connection_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::Batch;
using domain::model::Plan;
using domain::model::PlanInput;
using domain::model::ScheduleDaily;
using domain::model::ScheduleOnce;
namespace json = domain::json;

using plan_testing::batch_of;
using plan_testing::daily;
using plan_testing::kEight;
using plan_testing::once;
constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kDay = 86400000;

// Keeps the order of the plans, so comparing two results checks their sequence as well as their
// members.
std::vector<std::string> ids_of(const std::vector<Plan>& plans) {
  std::vector<std::string> ids;
  for (const Plan& plan : plans) ids.push_back(plan.id);
  return ids;
}

class ReminderPlansTest : public db_fixture::ServiceConnectionTest {
 protected:
  void SetUp() override {
    ServiceConnectionTest::SetUp();
    add_source("a", true);
    add_source("b", true);
  }
  // INSERT OR REPLACE lets a second call with the same id switch a source on or off. The id is
  // pasted into both the SQL and the JSON, so it must not contain quotes.
  void add_source(const std::string& id, bool enabled) {
    exec(R"(INSERT OR REPLACE INTO sources(id,data) VALUES(')" + id + R"(','{"id":")" + id +
         R"(","name":"n","kind":"webhook","enabled":)" + (enabled ? "true" : "false") +
         R"(,"sensitivity":"normal","summary_enabled":false,"config":{},"created_at":0}'))");
  }
  // The fingerprint is taken from the batch as passed, so a batch changed after its first use
  // arrives with its own fingerprint under the old id.
  Result<std::vector<Plan>> create(const std::string& source, const Batch& batch, std::int64_t now = kEight) {
    return create_reminder_batch_body(db(), source, batch, domain::model::batch_fingerprint(batch), now,
                                      std::nullopt);
  }
  // A failed creation is reported here and gives an empty vector, so a test that indexes the
  // result relies on the creation having worked.
  std::vector<Plan> created(const std::string& source, const Batch& batch, std::int64_t now = kEight) {
    auto plans = create(source, batch, now);
    EXPECT_TRUE(plans) << (plans ? "" : plans.error().message());
    return plans.value_or(std::vector<Plan>{});
  }
  // Reads the row afresh; plans a test already holds do not follow later changes.
  Plan stored(const std::string& id) {
    auto plan = load_reminder_plan(db(), id);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().message());
    return plan.value_or(Plan{});
  }
  // A plan written straight to the table.
  void put(const std::string& id, const std::string& source, std::optional<std::int64_t> next_at, bool paused = false,
           bool cancelled = false) {
    Plan plan;
    plan.revision = 1;
    plan.id = id;
    plan.source_id = source;
    // The id doubles as the key, so rows with different ids also have different keys. The schedule
    // is always the default of once(), whatever next_at says; tests using put() look at next_at
    // and the flags.
    plan.input = once(id);
    plan.next_at = next_at;
    plan.paused = paused;
    plan.cancelled = cancelled;
    ASSERT_TRUE(save_reminder_plan(db(), plan));
  }
  // Folds success and failure into one string, so a table of steps can state either outcome. A
  // given source must own the plan; without one, ownership is not at issue.
  std::string action(const std::string& id, const std::string& name, std::int64_t now = kEight,
                     std::optional<std::string> source = std::nullopt) {
    auto plan = reminder_plan_action_body(db(), id, name, source, now);
    return plan ? "revision " + std::to_string(plan->revision) : plan.error().message();
  }
  // The revision inside the given plan is sent as the expected one, so passing an older copy is
  // how a test makes a stale edit.
  Result<Plan> edit(const Plan& plan, PlanInput input, std::int64_t now = kEight) {
    return update_reminder_plan_body(db(), plan.id, plan.revision, std::move(input), std::nullopt, now, std::nullopt);
  }
  // Every row yields the same text; texts() gives a multiset, which keeps duplicates, so its size
  // is the row count.
  std::size_t rows(const std::string& table) { return texts("SELECT 1 FROM " + table).size(); }
};

TEST_F(ReminderPlansTest, ABatchIsStoredOnceWithItsFirstTimes) {
  Batch batch = batch_of("b1", {daily("d", {"@evening", "08:00"}), once("o")});
  batch.anchors = {{"evening", "20:30"}};
  const auto plans = created("a", batch);
  ASSERT_EQ(plans.size(), 2u);
  // The anchor turns "@evening" into 20:30 and the times come out sorted, so 08:00 is first
  // although it was given second.
  EXPECT_EQ(std::get<ScheduleDaily>(plans[0].input.schedule).times, (std::vector<std::string>{"08:00", "20:30"}));
  // An occurrence exactly at the time of creation still counts: it is 08:00 now, and today's 08:00
  // is the next time.
  EXPECT_EQ(plans[0].next_at, kEight);
  EXPECT_EQ(plans[1].next_at, kEight + kDay);
  EXPECT_EQ(plans[0].revision, 1u);
  EXPECT_EQ(plans[0].source_id, "a");
  EXPECT_EQ(plans[0].created_at, kEight);
  EXPECT_EQ(stored(plans[1].id), plans[1]);
  // The batch row keeps the plan ids as a JSON array in the order of the batch, which is how a
  // repeat can answer in the same order.
  EXPECT_EQ(texts("SELECT plan_ids FROM reminder_batches"),
            (std::multiset<std::string>{R"([")" + plans[0].id + R"(",")" + plans[1].id + R"("])"}));

  // A repeat answers the plans as they are now: unchecked (its times have
  // passed) and paused in between.
  ASSERT_EQ(action(plans[0].id, "pause"), "revision 2");
  const auto again = created("a", batch, kEight + 5 * kDay);
  EXPECT_EQ(ids_of(again), ids_of(plans));
  EXPECT_TRUE(again[0].paused);
  EXPECT_EQ(rows("reminder_plans"), 2u);

  Batch changed = batch;
  changed.plans[1].text = "别的";
  EXPECT_EQ(create("a", changed).error().message(), kBatchConflictText);
  changed = batch;
  // The plans still say "@evening" and just the anchor moves by a minute, so anchors count as
  // content of the batch too.
  changed.anchors = {{"evening", "20:31"}};
  EXPECT_EQ(create("a", changed).error().message(), kBatchConflictText);
  EXPECT_EQ(rows("reminder_plans"), 2u);

  // The same batch id of another source is another batch.
  const auto theirs = created("b", batch);
  EXPECT_EQ(theirs.size(), 2u);
  EXPECT_NE(theirs[0].id, plans[0].id);
  EXPECT_EQ(rows("reminder_batches"), 2u);
}

TEST_F(ReminderPlansTest, TheSourceMustExistAndBeEnabled) {
  // An unknown source surfaces as the database's own message for a missing row, not as a text of
  // this store.
  EXPECT_EQ(create("nobody", batch_of("b", {once("o")})).error().message(), "Query returned no rows");
  const Batch batch = batch_of("b", {once("o")});
  created("a", batch);
  // Replaces the row of the existing source, turning it off after its batch was stored.
  add_source("a", false);
  // Even the repeat of a stored batch is refused, so the enabled check takes precedence over
  // answering the plans already there.
  EXPECT_EQ(create("a", batch).error().message(), "来源已停用");
  EXPECT_EQ(create("a", batch_of("x", {once("x")})).error().message(), "来源已停用");
}

TEST_F(ReminderPlansTest, ASourceHoldsAtMostAThousandUnfinishedPlans) {
  // Half of the 995 are paused, and they count towards the limit like the others. The finished,
  // the cancelled and the other source's plan below do not.
  for (int i = 0; i < 995; ++i) put("u" + std::to_string(i), "a", kEight + kDay, /*paused=*/i % 2 == 0);
  put("finished", "a", std::nullopt);
  put("cancelled", "a", std::nullopt, false, true);
  put("other", "b", kEight + kDay);
  // 995 + 6 = 1001 is over the limit and the whole batch is refused; 995 + 5 = 1000 just fits,
  // after which a single plan is too many.
  auto six = batch_of("six", {once("1"), once("2"), once("3"), once("4"), once("5"), once("6")});
  EXPECT_EQ(create("a", six).error().message(), kPlanLimitText);
  EXPECT_EQ(created("a", batch_of("five", {once("1"), once("2"), once("3"), once("4"), once("5")})).size(), 5u);
  EXPECT_EQ(create("a", batch_of("one", {once("1")})).error().message(), kPlanLimitText);
  // A repeat is not counted again.
  EXPECT_EQ(created("a", batch_of("five", {once("1"), once("2"), once("3"), once("4"), once("5")})).size(), 5u);
}

TEST_F(ReminderPlansTest, AFailureOnAnyPlanLeavesNoPartOfTheBatch) {
  // Makes the database itself fail on one chosen plan. "ok" stands before "boom" in the batch, so
  // a plan already inserted has to be undone along with the batch row.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON reminder_plans WHEN json_extract(NEW.data,'$.key')='boom' "
       "BEGIN SELECT RAISE(ABORT,'disk full'); END;");
  EXPECT_EQ(create("a", batch_of("b", {once("ok"), once("boom")})).error().message(), "disk full");
  EXPECT_EQ(rows("reminder_plans"), 0u);
  EXPECT_EQ(rows("reminder_batches"), 0u);
  // Invalid content is refused before anything is written, with its own text.
  EXPECT_EQ(create("a", batch_of("b", {once("ok"), once("late", "2026-06-15T07:00:00+08:00")})).error().message(),
            "“喝水”没有未来的提醒时间，请检查开始和结束条件");
  EXPECT_EQ(rows("reminder_plans"), 0u);
}

TEST_F(ReminderPlansTest, TheListingPutsTimedPlansFirstAndStopsAtAThousand) {
  // Inserted in reverse, so the expected order cannot come from insertion. p0 is earliest, p1 and
  // p2 share a time and fall back to id order, and p3 has no time and goes last.
  put("p3", "a", std::nullopt);
  put("p2", "a", kEight + kHour);
  put("p1", "a", kEight + kHour);
  put("p0", "a", kEight);
  put("q", "b", kEight);
  auto listed = list_reminder_plans_body(db(), std::string("a"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
  // Without a source the plans of all sources are listed: four of "a" and one of "b".
  EXPECT_EQ(list_reminder_plans_body(db(), std::nullopt)->size(), 5u);
  // Brings the table to 1005 rows, five more than the listing returns.
  for (int i = 0; i < 1000; ++i) put("r" + std::to_string(i), "b", kEight);
  EXPECT_EQ(list_reminder_plans_body(db(), std::nullopt)->size(), 1000u);
}

TEST_F(ReminderPlansTest, PauseResumeAndCancel) {
  const auto plans = created("a", batch_of("b", {daily("d", {"08:00"})}));
  const std::string id = plans[0].id;
  struct Step {
    const char* action;
    std::string expected;
  };
  // The steps run in order on one plan, each starting from the state the last one left. Asking for
  // a state the plan already has succeeds without raising the revision: the second pause stays at
  // 2. After the cancel, pause and resume are refused, while another cancel still answers revision
  // 5. Action names are case-sensitive.
  const std::vector<Step> steps = {
      {"PAUSE", kInvalidPlanActionText}, {"", kInvalidPlanActionText}, {"resume", "revision 1"},
      {"pause", "revision 2"},           {"pause", "revision 2"},      {"resume", "revision 3"},
      {"resume", "revision 3"},          {"pause", "revision 4"},      {"cancel", "revision 5"},
      {"cancel", "revision 5"},          {"pause", kInvalidPlanActionText}, {"resume", kInvalidPlanActionText},
  };
  for (const Step& step : steps) EXPECT_EQ(action(id, step.action), step.expected) << step.action;
  const Plan cancelled = stored(id);
  EXPECT_TRUE(cancelled.cancelled);
  // The plan was paused when it was cancelled, and cancelling leaves that flag alone while
  // clearing next_at.
  EXPECT_TRUE(cancelled.paused);
  EXPECT_EQ(cancelled.next_at, std::nullopt);

  EXPECT_EQ(action("missing", "pause"), "Query returned no rows");
  const auto theirs = created("b", batch_of("b", {once("o")}));
  // Both the source and the action name are wrong here; the ownership error wins, so it is decided
  // before the name.
  EXPECT_EQ(action(theirs[0].id, "nonsense", kEight, "a"), kOtherSourcePlanText);
  EXPECT_EQ(action(theirs[0].id, "pause", kEight, "b"), "revision 2");
}

TEST_F(ReminderPlansTest, AResumedDailyPlanFiresAtItsFirstTimeAfterTheResume) {
  const auto plans = created("a", batch_of("b", {daily("d", {"08:00", "20:00"})}));
  ASSERT_EQ(action(plans[0].id, "pause", kEight - kHour), "revision 2");
  // Pausing keeps next_at as it was; the new time is worked out on resume.
  EXPECT_EQ(stored(plans[0].id).next_at, kEight);
  // The resume comes at 09:00 three days later. That day's 08:00 has passed, so the next time is
  // 20:00, which is kEight + 3 days + 12 hours. The occurrences missed while paused are neither
  // made up nor counted as emitted.
  ASSERT_EQ(action(plans[0].id, "resume", kEight + 3 * kDay + kHour), "revision 3");
  const Plan resumed = stored(plans[0].id);
  EXPECT_EQ(resumed.next_at, kEight + 3 * kDay + 12 * kHour);
  EXPECT_EQ(resumed.emitted, 0u);
}

TEST_F(ReminderPlansTest, AnEditKeepsOrRecomputesTheNextTime) {
  const auto plans = created("a", batch_of("b", {once("o"), daily("d", {"08:00"})}));
  const std::int64_t later = kEight + kHour;

  PlanInput titled = plans[0].input;
  // The surrounding spaces are trimmed before the title is stored.
  titled.title = " 喝茶 ";
  auto retitled = edit(plans[0], titled, later);
  ASSERT_TRUE(retitled) << retitled.error().message();
  EXPECT_EQ(retitled->input.title, "喝茶");
  EXPECT_EQ(retitled->next_at, plans[0].next_at);
  EXPECT_EQ(retitled->revision, 2u);

  PlanInput shifted = retitled->input;
  // 00:00 UTC is 08:00 at +08:00, so the next time stays equal although the text of the schedule
  // differs.
  shifted.schedule = ScheduleOnce{"2026-06-16T00:00:00Z"};  // the same instant
  auto same = edit(*retitled, shifted, later);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->next_at, plans[0].next_at);

  PlanInput moved = plans[1].input;
  std::get<ScheduleDaily>(moved.schedule).times = {"10:00"};
  auto remade = edit(plans[1], moved, later);
  ASSERT_TRUE(remade) << remade.error().message();
  // Recomputed from the time of the edit: at 09:00 the new 10:00 is still ahead today, two hours
  // after kEight.
  EXPECT_EQ(remade->next_at, kEight + 2 * kHour);

  // plans[1] still carries revision 1 while the edit above stored revision 2.
  EXPECT_EQ(edit(plans[1], moved).error().message(), kStaleRevisionText);
  PlanInput rekeyed = moved;
  rekeyed.key = "other";
  EXPECT_EQ(edit(*remade, rekeyed).error().message(), kKeyChangedText);
  PlanInput anchored = moved;
  // An edit brings no anchors along, so a relative time cannot be resolved and is refused instead
  // of guessed.
  std::get<ScheduleDaily>(anchored.schedule).times = {"@morning"};
  EXPECT_EQ(edit(*remade, anchored).error().message(), "请先指定相对时间 @morning，不会自动猜测时刻");
  // Revision 3 directly follows the 2 of the one successful edit, so the refused edits in between
  // raised nothing.
  ASSERT_EQ(action(remade->id, "cancel"), "revision 3");
  // The plan is read afresh so that its revision matches and the refusal is due to the
  // cancellation.
  EXPECT_EQ(edit(stored(remade->id), moved).error().message(), kCancelledEditText);
}

TEST_F(ReminderPlansTest, AnEditedCountMustExceedWhatWasEmitted) {
  const auto plans = created("a", batch_of("b", {daily("d", {"08:00"})}));
  Plan plan = plans[0];
  // Saved directly with the revision unchanged, so the edits below still match the stored row.
  plan.emitted = 3;
  ASSERT_TRUE(save_reminder_plan(db(), plan));
  PlanInput input = plan.input;
  // The count is a total including what was emitted: 3 of 3 would leave nothing to come, while 4
  // leaves one.
  input.end.count = 3;
  EXPECT_EQ(edit(plan, input).error().message(), "总次数必须大于已安排的 3 次");
  input.end.count = 4;
  auto edited = edit(plan, input);
  ASSERT_TRUE(edited) << edited.error().message();
  EXPECT_EQ(edited->emitted, 3u);
  EXPECT_EQ(edited->next_at, kEight);
}

TEST_F(ReminderPlansTest, ADeletedSourceLeavesItsPlansCancelled) {
  const auto plans = created("a", batch_of("b", {daily("d", {"08:00"}), once("o")}));
  ASSERT_EQ(action(plans[1].id, "pause"), "revision 2");
  const auto theirs = created("b", batch_of("b", {once("o")}));
  ASSERT_TRUE(db_sources::delete_source_rows(db(), "a", kEight));
  // Deleting the source cancels active and paused plans alike but keeps their revisions at 1 and
  // 2, unlike the cancel action, which raises the number.
  for (const auto& [id, revision] : {std::pair{plans[0].id, 1u}, std::pair{plans[1].id, 2u}}) {
    const Plan plan = stored(id);
    EXPECT_TRUE(plan.cancelled);
    EXPECT_EQ(plan.next_at, std::nullopt);
    EXPECT_EQ(plan.revision, revision);
  }
  EXPECT_FALSE(stored(theirs[0].id).cancelled);
}

}  // namespace
}  // namespace vurn::storage::db_reminders
