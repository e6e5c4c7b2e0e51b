/*
 * Passes whole reminder batches through validate_reminder_batch at a fixed time and compares the
 * resulting message, then checks how an accepted batch is rewritten. The table starts each case
 * from a fresh batch with one valid plan and applies one change to it, so the message shows which
 * rule answered. Limits are tried on both sides, and the last case has two faults to show which is
 * reported.
 */
#include "storage/stores/reminders/batch_check.h"

#include "storage/stores/reminders/plan_inputs.h"
#include "storage/stores/reminders/schedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::Batch;
using domain::model::PlanInput;
using domain::model::ScheduleDaily;

using plan_testing::batch_of;
using plan_testing::kEight;
using plan_testing::once;

PlanInput daily(std::vector<std::string> times) { return plan_testing::daily("d", std::move(times)); }

// Folds success and failure into one string, so a table row can expect either "ok" or an exact
// message.
std::string verdict(const Batch& batch, std::int64_t now = kEight) {
  auto checked = validate_reminder_batch(batch, now);
  return checked ? "ok" : checked.error().message();
}

// Repeats a piece of several bytes, which std::string(count, char) cannot do. "茶" takes three
// bytes in UTF-8, so 100 of them are 300 bytes and still pass the title limit, which therefore
// counts characters.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

struct Case {
  const char* name;
  // Edits the default batch in place, or replaces its plans where the case needs another kind.
  std::function<void(Batch&)> change;
  std::string expected;
};

TEST(ReminderBatchCheckTest, EachRuleInItsOrder) {
  // One message covers the version, the batch id and the number of plans; the messages below
  // belong to single plans.
  const std::string frame = kBatchFrameText;
  const std::string keys = "每项计划需要不同的 key";
  const std::string texts = "请填写标题和 1 到 1000 字的提醒内容";
  const std::string counts = "提醒次数应在 1 到 10000 次之间";
  const std::vector<Case> cases = {
      {"version 2", [](Batch& b) { b.version = 2; }, frame},
      {"blank batch id", [](Batch& b) { b.batch_id = " \u3000"; }, frame},
      {"121-byte batch id", [](Batch& b) { b.batch_id = std::string(121, 'b'); }, frame},
      {"120-byte batch id", [](Batch& b) { b.batch_id = std::string(120, 'b'); }, "ok"},
      {"no plans", [](Batch& b) { b.plans.clear(); }, frame},
      {"101 plans",
       [](Batch& b) {
         // The default plan is removed first so that the count is exactly 101. The keys k0 to k100
         // differ, which keeps the repeated-key rule out of the result.
         b.plans.clear();
         for (int i = 0; i < 101; ++i) b.plans.push_back(once("k" + std::to_string(i)));
       },
       frame},
      {"100 plans",
       [](Batch& b) {
         b.plans.clear();
         for (int i = 0; i < 100; ++i) b.plans.push_back(once("k" + std::to_string(i)));
       },
       "ok"},
      {"keys a and A", [](Batch& b) { b.plans = {once("a"), once("A")}; }, "ok"},
      {"a repeated key", [](Batch& b) { b.plans = {once("a"), once("a")}; }, keys},
      {"a blank key", [](Batch& b) { b.plans = {once(" ")}; }, keys},
      {"a 121-byte key", [](Batch& b) { b.plans = {once(std::string(121, 'k'))}; }, keys},
      {"100 characters of title", [](Batch& b) { b.plans[0].title = repeat("茶", 100); }, "ok"},
      {"101 characters of title", [](Batch& b) { b.plans[0].title = repeat("茶", 101); }, texts},
      {"a text of blanks", [](Batch& b) { b.plans[0].text = " \u3000\t"; }, texts},
      {"1001 characters of text", [](Batch& b) { b.plans[0].text = repeat("字", 1001); }, texts},
      {"count 0", [](Batch& b) { b.plans = {daily({"08:00"})}; b.plans[0].end.count = 0; }, counts},
      {"count 10001", [](Batch& b) { b.plans = {daily({"08:00"})}; b.plans[0].end.count = 10001; }, counts},
      {"count 10000", [](Batch& b) { b.plans = {daily({"08:00"})}; b.plans[0].end.count = 10000; }, "ok"},
      {"once with count 1", [](Batch& b) { b.plans[0].end.count = 1; }, "ok"},
      {"once with count 2", [](Batch& b) { b.plans[0].end.count = 2; }, "单次提醒不能设置多次结束条件"},
      {"daily 08:00, 8:00 and 20:30", [](Batch& b) { b.plans = {daily({"08:00", "8:00", "20:30"})}; }, "ok"},
      {"daily 08:00:00", [](Batch& b) { b.plans = {daily({"08:00:00"})}; }, "每日时刻请使用 HH:mm 格式"},
      {"daily 24:00", [](Batch& b) { b.plans = {daily({"24:00"})}; }, "每日时刻无效"},
      {"daily 12:60", [](Batch& b) { b.plans = {daily({"12:60"})}; }, "每日时刻无效"},
      {"an unknown anchor", [](Batch& b) { b.plans = {daily({"20:00", "@morning"})}; },
       "请先指定相对时间 @morning，不会自动猜测时刻"},
      {"an anchor naming an anchor",
       [](Batch& b) {
         // An anchor is looked up once. "@morning" gives "@early", which is then read as a time
         // and refused for its format, although "early" itself has a valid time.
         b.anchors = {{"morning", "@early"}, {"early", "07:00"}};
         b.plans = {daily({"@morning"})};
       },
       "每日时刻请使用 HH:mm 格式"},
      {"a once plan 1 ms before now", [](Batch& b) { b.plans[0] = once("t", "2026-06-15T07:59:59.999+08:00"); },
       "“喝水”没有未来的提醒时间，请检查开始和结束条件"},
      {"a once plan exactly now", [](Batch& b) { b.plans[0] = once("t", "2026-06-15T08:00:00+08:00"); }, "ok"},
      {"an until before the first daily time",
       [](Batch& b) {
         // The first time still to come is 20:00, an hour after the end, so the plan would never
         // fire.
         b.plans = {daily({"20:00"})};
         b.plans[0].end.until = "2026-06-15T19:00:00+08:00";
       },
       "“喝水”没有未来的提醒时间，请检查开始和结束条件"},
      {"an until without offset", [](Batch& b) { b.plans[0].end.until = "2026-06-20T19:00:00"; }, kTimeHintText},
      {"the first failing plan decides",
       [](Batch& b) {
         // The first plan lacks a title and the third repeats a key. The title message wins, so
         // the keys are not all compared before the first plan's texts are checked.
         b.plans = {once("a"), once("b"), once("b")};
         b.plans[0].title = "";
       },
       texts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no change carries over to the next one.
    Batch batch = batch_of("b1", {once("a")});
    c.change(batch);
    EXPECT_EQ(verdict(batch), c.expected);
  }
}

TEST(ReminderBatchCheckTest, AValidBatchComesBackNormalised) {
  // The times mix a repeat, an anchor and the wrong order. "@morning" becomes 07:30, the second
  // 20:00 is dropped and the rest is sorted, giving 07:30 and 20:00.
  Batch batch = batch_of("b1", {daily({"20:00", "@morning", "20:00"}), once(" k ")});
  batch.batch_id = " b ";
  batch.anchors = {{"morning", "07:30"}};
  batch.plans[0].title = "\u3000 喝水 ";
  batch.plans[0].text = "\n该喝水了\t";
  auto checked = validate_reminder_batch(batch, kEight);
  ASSERT_TRUE(checked) << checked.error().message();
  // The times now hold the anchor's value, so the returned batch no longer carries the anchors.
  EXPECT_TRUE(checked->anchors.empty());
  // Blanks around the batch id and the keys are kept, unlike those around title and text, where
  // the ideographic space U+3000 is trimmed too. A key of blanks alone is refused in the table
  // above.
  EXPECT_EQ(checked->batch_id, " b ");
  EXPECT_EQ(checked->plans[1].key, " k ");
  EXPECT_EQ(checked->plans[0].title, "喝水");
  EXPECT_EQ(checked->plans[0].text, "该喝水了");
  EXPECT_EQ(std::get<ScheduleDaily>(checked->plans[0].schedule).times, (std::vector<std::string>{"07:30", "20:00"}));
}

}  // namespace
}  // namespace vurn::storage::db_reminders
