/*
 * Turns due reminder plans into queued jobs at times passed in as numbers, so no test waits for a
 * clock. The fixture tests save plans, call the pass on one connection, and read plans, jobs and
 * occurrences back. An open job of a plan holds back that plan's next one, which is why several
 * tests mark the jobs completed between two passes. The last test asks through Database, where the
 * answer is a bool instead of a count.
 */
#include "storage/stores/reminders/occurrences.h"

#include "domain/json/record.h"
#include "runtime/runtime_fixture.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/reminders/schedule.h"

#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::Job;
using domain::model::Plan;
namespace json = domain::json;

constexpr std::int64_t kEight = 1781481600000;  // 2026-06-15T08:00:00+08:00
// One day in milliseconds. Asia/Shanghai has no daylight saving time, so adding it to 08:00 gives
// 08:00 on the next day.
constexpr std::int64_t kDay = 86400000;

// A daily 08:00 plan of the source "rem", next due at `next_at`.
Plan daily_plan_at(const std::string& id, std::int64_t next_at) {
  // The schedule starts on 2026-06-01, well before kEight, so the start date holds nothing back.
  // `next_at` alone decides when the plan is first due.
  Plan plan;
  plan.revision = 1;
  plan.id = id;
  plan.source_id = "rem";
  plan.input.key = id;
  plan.input.title = "喝水";
  plan.input.text = "该喝水了";
  plan.input.schedule = domain::model::ScheduleDaily{"Asia/Shanghai", "2026-06-01", {"08:00"}};
  plan.next_at = next_at;
  return plan;
}

class ReminderOccurrencesTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  void SetUp() override {
    // The base class has to set up the database before the source row can be written to it.
    JobStoreTest::SetUp();
    set_source_enabled(true);
  }
  void set_source_enabled(bool enabled) {
    // Replacing the row lets a test switch the source off and on again. The flag is joined in
    // without quotes to make it a JSON boolean, and the name is the one expected later as the
    // job's source_name.
    exec(std::string(R"(INSERT OR REPLACE INTO sources(id,data) VALUES('rem','{"id":"rem","name":"提醒",)") +
         R"("kind":"local","enabled":)" + (enabled ? "true" : "false") +
         R"(,"sensitivity":"normal","summary_enabled":false,"config":{},"created_at":0}'))");
  }
  Plan daily_plan(const std::string& id) { return daily_plan_at(id, kEight); }
  void save(const Plan& plan) { ASSERT_TRUE(save_reminder_plan(db(), plan).has_value()); }
  Plan plan(const std::string& id) {
    auto text = db().query_row<std::string>("SELECT data FROM reminder_plans WHERE id=?1", id);
    EXPECT_TRUE(text.has_value());
    return json::from_text<Plan>(text.value_or("{}")).value_or(Plan{});
  }
  // Gives the number of jobs made. A failed pass is reported and reads as 0, so a test that
  // expects an error calls emit_due_reminders_body itself.
  std::uint32_t emit(std::int64_t now) {
    auto made = emit_due_reminders_body(db(), now);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
    return made.value_or(0);
  }
  // Lists the ids of the whole jobs table; the tests using it store no other jobs. The ids come
  // out sorted, not in the order they were made.
  std::vector<std::string> reminder_jobs() {
    std::vector<std::string> ids;
    for (const std::string& id : texts("SELECT id FROM jobs")) ids.push_back(id);
    return ids;
  }
};

TEST_F(ReminderOccurrencesTest, ADuePlanMakesOneJobAndMovesOn) {
  save(daily_plan("p"));
  EXPECT_EQ(emit(kEight - 1), 0u);
  // The pass runs 250 ms late. The job is ready at the time of the pass, while the occurrence
  // below keeps the planned kEight and gets ordinal 0.
  ASSERT_EQ(emit(kEight + 250), 1u);
  const auto ids = reminder_jobs();
  ASSERT_EQ(ids.size(), 1u);
  const Job job = stored(ids.front());
  EXPECT_EQ(job.kind, "reminder");
  EXPECT_EQ(job.status, "queued");
  EXPECT_EQ(job.priority, "normal");
  EXPECT_EQ(job.source_name, "提醒");
  EXPECT_EQ(job.title, "喝水");
  EXPECT_EQ(job.text, "该喝水了");
  EXPECT_EQ(job.original_text, "该喝水了");
  EXPECT_EQ(job.ready_at, kEight + 250);
  EXPECT_EQ(texts("SELECT plan_id||':'||ordinal||':'||scheduled_at FROM reminder_occurrences"),
            (std::multiset<std::string>{"p:0:" + std::to_string(kEight)}));
  EXPECT_EQ(plan("p").emitted, 1u);
  // Counted from the schedule and not from the late pass, so delays do not add up.
  EXPECT_EQ(plan("p").next_at, kEight + kDay);
  EXPECT_EQ(plan("p").revision, 1u);

  // While that job is open the next occurrence is skipped.
  EXPECT_EQ(emit(kEight + kDay), 0u);
  // A skipped occurrence moves next_at but not `emitted`, so it uses up none of a plan's count.
  EXPECT_EQ(plan("p").emitted, 1u);
  EXPECT_EQ(plan("p").next_at, kEight + 2 * kDay);
  // Once it is done, and after three days away, one job is made.
  exec("UPDATE jobs SET status='completed'");
  // Days 2 to 5 have all come due by now. They yield a single job, `emitted` goes from 1 to 2, and
  // the next time is day 6.
  ASSERT_EQ(emit(kEight + 5 * kDay + 1), 1u);
  EXPECT_EQ(plan("p").emitted, 2u);
  EXPECT_EQ(plan("p").next_at, kEight + 6 * kDay);
}

TEST_F(ReminderOccurrencesTest, PlansEndByCountAndByTime) {
  Plan twice = daily_plan("twice");
  twice.input.end.count = 2;
  save(twice);
  Plan ended = daily_plan("ended");
  ended.input.end.until = "2026-06-15T07:59:59+08:00";
  save(ended);
  // The one job comes from "twice". The other plan's end lies one second before its due time, so
  // it loses its next_at without emitting anything.
  ASSERT_EQ(emit(kEight), 1u);
  EXPECT_EQ(plan("ended").next_at, std::nullopt);
  EXPECT_EQ(plan("ended").emitted, 0u);
  exec("UPDATE jobs SET status='completed'");
  ASSERT_EQ(emit(kEight + kDay), 1u);
  EXPECT_EQ(plan("twice").emitted, 2u);
  // The second job reaches the count of 2, which clears next_at; the pass two days later finds
  // nothing.
  EXPECT_EQ(plan("twice").next_at, std::nullopt);
  EXPECT_EQ(emit(kEight + 3 * kDay), 0u);
  EXPECT_EQ(reminder_jobs().size(), 2u);
}

TEST_F(ReminderOccurrencesTest, PausedPlansAndDisabledSourcesWait) {
  Plan paused = daily_plan("paused");
  paused.paused = true;
  save(paused);
  save(daily_plan("p"));
  set_source_enabled(false);
  EXPECT_EQ(emit(kEight), 0u);
  // A disabled source leaves next_at where it was, so the occurrence waits and is served once the
  // source is enabled again.
  EXPECT_EQ(plan("p").next_at, kEight);
  set_source_enabled(true);
  EXPECT_EQ(emit(kEight + kDay), 1u);  // the plan of the source enabled again
  EXPECT_EQ(plan("paused").next_at, kEight);
}

TEST_F(ReminderOccurrencesTest, APassServesAtMostAHundredPlans) {
  for (int i = 0; i < 150; ++i) save(daily_plan("p" + std::to_string(i)));
  EXPECT_EQ(emit(kEight), 100u);
  // The first hundred plans have moved on to the next day, so the same moment now serves the 50
  // left over.
  EXPECT_EQ(emit(kEight), 50u);
}

TEST_F(ReminderOccurrencesTest, AFailingPlanLeavesNothingOfThePass) {
  save(daily_plan("good"));
  Plan bad = daily_plan("bad");
  bad.input.schedule = domain::model::ScheduleDaily{"Nowhere/City", "2026-06-01", {"08:00"}};
  save(bad);
  // Both plans are due at once. The unknown time zone fails the whole pass, and the good plan ends
  // up with no job, no occurrence and `emitted` still 0.
  auto made = emit_due_reminders_body(db(), kEight);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "时区无效，请使用 Asia/Shanghai 等 IANA 时区");
  EXPECT_TRUE(reminder_jobs().empty());
  EXPECT_TRUE(texts("SELECT job_id FROM reminder_occurrences").empty());
  EXPECT_EQ(plan("good").emitted, 0u);
}

// Through the service database, whose delivery passes ask again and again: a
// pass that found nothing due answers from its memo only until the earliest
// plan falls due, and a saved plan is seen at once.
class DueRemindersOnDatabaseTest : public runtime::testing::RuntimeTest {};

TEST_F(DueRemindersOnDatabaseTest, NothingDueIsKeptOnlyUntilTheNextPlanFallsDue) {
  // Declared before the database so that it is destroyed after it, and the directory outlives the
  // open files.
  vurn::testing::TempDir dir;
  auto db = Database::open(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // The body owns its copy of the id, so it does not depend on this call's arguments. The source
  // is inserted with OR IGNORE because both saves run the same body and the second finds it
  // present.
  const auto save = [&](std::string id, std::int64_t next_at) {
    auto body = [id = std::move(id), next_at](sqlite::Connection& c) -> Result<void> {
      if (auto made = c.execute_batch(
              R"(INSERT OR IGNORE INTO sources(id,data) VALUES('rem','{"id":"rem","name":"提醒","kind":"local",)"
              R"("enabled":true,"sensitivity":"normal","summary_enabled":false,"config":{},"created_at":0}'))");
          !made) {
        return made;
      }
      return save_reminder_plan(c, daily_plan_at(id, next_at));
    };
    return run(db->call(std::move(body))).has_value();
  };
  const auto emit = [&](std::int64_t now) {
    auto made = run(emit_due_reminders(*db, now));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
    return made.value_or(false);
  };

  EXPECT_FALSE(emit(kEight));  // no plan at all
  ASSERT_TRUE(save("p", kEight));
  EXPECT_FALSE(emit(kEight - 1000));
  EXPECT_FALSE(emit(kEight - 1));
  // No row changed since, but the plan is due now.
  EXPECT_TRUE(emit(kEight + 250));
  // The plan moved on to the next day when it was served, so 50 ms later nothing is due.
  EXPECT_FALSE(emit(kEight + 300));
  // A plan saved later moves the time the answer is kept until.
  ASSERT_TRUE(save("q", kEight + 450));
  // The new plan is due 50 ms from here. Were the answer still kept until the first plan's next
  // day, the pass at kEight + 450 would miss it.
  EXPECT_FALSE(emit(kEight + 400));
  EXPECT_TRUE(emit(kEight + 450));
  EXPECT_FALSE(emit(kEight + 500));
  // The database is moved into the shutdown, so nothing may use it afterwards.
  EXPECT_TRUE(run(Database::shutdown(std::move(*db))));
}

}  // namespace
}  // namespace vurn::storage::db_reminders
