/*
 * Reads pages of open reminder jobs, with the active plans if asked for, and checks totals,
 * contents and the offset of the next page. One limit and offset cut both lists, so a page can
 * have plans and no jobs. Two further tests fix the query plan of the job statements and the
 * failure on a row that cannot be read.
 */
#include "storage/stores/reminders/page.h"

#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/jobs/search_index.h"
#include "storage/stores/reminders/occurrences.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::Job;
using domain::model::Plan;
using domain::model::ReminderPage;

class ReminderPageTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  // Names sort in the order they are made.
  static std::string name(const char* prefix, int i) {
    char out[32];
    // Four padded digits make text order agree with number order; unpadded, "j10" would sort
    // before "j9".
    std::snprintf(out, sizeof out, "%s%04d", prefix, i);
    return out;
  }
  void reminders(int count, int from = 0) {
    for (int i = from; i < from + count; ++i) {
      Job job = vurn::testing::test_job(name("j", i), "queued", "reminder");
      // Rises with the number, so ordering by ready_at and ordering by id give the same sequence.
      job.ready_at = 1000 + i;
      store(job);
    }
  }
  void plans(int count) {
    for (int i = 0; i < count; ++i) {
      Plan plan;
      plan.id = name("p", i);
      plan.source_id = "src";
      plan.input.key = plan.id;
      plan.input.schedule = domain::model::ScheduleOnce{"2026-06-16T08:00:00+08:00"};
      plan.next_at = 5000 + i;
      ASSERT_TRUE(save_reminder_plan(db(), plan));
    }
  }
  // A failed read is reported and gives an empty page; the tests that expect a failure call
  // reminder_counts_body themselves.
  ReminderPage page(std::uint32_t limit, std::uint32_t offset, bool include_plans) {
    auto read = reminder_counts_body(db(), limit, offset, include_plans);
    EXPECT_TRUE(read) << (read ? "" : read.error().message());
    return read.value_or(ReminderPage{});
  }
};

TEST_F(ReminderPageTest, PagesJobsAndPlansWithTheirTotals) {
  EXPECT_EQ(page(50, 0, false), ReminderPage{});
  reminders(120);
  ReminderPage first = page(50, 0, false);
  EXPECT_EQ(first.items.size(), 50u);
  EXPECT_EQ(first.items.front().id, "j0000");
  EXPECT_EQ(first.total, 120u);
  EXPECT_EQ(first.next, 50u);
  // From offset 100 there are 20 of the 120 left. As 100 + 50 is past the total, there is no next
  // page.
  ReminderPage last = page(50, 100, false);
  EXPECT_EQ(last.items.size(), 20u);
  EXPECT_EQ(last.items.front().id, "j0100");
  EXPECT_EQ(last.next, std::nullopt);
  // Offsets near the top of the range do not wrap around.
  EXPECT_EQ(page(100, 4294967295u, false).next, std::nullopt);
}

TEST_F(ReminderPageTest, TheLargerTotalDecidesTheNextPage) {
  reminders(3);
  plans(60);
  // Three jobs would fit on one page, but 0 + 50 is below the 60 plans, so next is 50. The second
  // page starts past the last job and holds the remaining ten plans.
  ReminderPage first = page(50, 0, true);
  EXPECT_EQ(first.items.size(), 3u);
  EXPECT_EQ(first.plans.size(), 50u);
  EXPECT_EQ(first.plan_total, 60u);
  EXPECT_EQ(first.next, 50u);
  ReminderPage second = page(50, 50, true);
  EXPECT_TRUE(second.items.empty());
  EXPECT_EQ(second.plans.front().id, "p0050");
  EXPECT_EQ(second.next, std::nullopt);
  // Plans that are not asked for are not counted either.
  EXPECT_EQ(page(50, 0, false).plan_total, 0u);
}

TEST_F(ReminderPageTest, OnlyOpenJobsAndActivePlansCount) {
  reminders(1);
  struct Closed {
    const char* status;
    bool handled;
    bool deleted;
  };
  // Starts at 1 because reminders(1) has already taken j0000.
  int i = 1;
  // Completed and failed reminders stay open as long as they are not handled. Cancelled, skipped
  // and expired ones are closed, and so are queued ones that are handled or deleted.
  for (const Closed& c : {Closed{"cancelled", false, false}, Closed{"skipped", false, false},
                          Closed{"expired", false, false}, Closed{"queued", true, false},
                          Closed{"queued", false, true}, Closed{"completed", false, false},
                          Closed{"failed", false, false}}) {
    Job job = vurn::testing::test_job(name("j", i++), c.status, "reminder");
    job.handled = c.handled;
    job.deleted = c.deleted;
    store(job);
  }
  // Queued like an open reminder, so only its kind keeps it out of the total.
  store(vurn::testing::test_job("speak", "queued", "speak"));
  EXPECT_EQ(page(50, 0, false).total, 3u);  // queued, completed, failed

  plans(1);
  Plan paused;
  paused.id = "paused";
  paused.source_id = "src";
  paused.input.schedule = domain::model::ScheduleOnce{"2026-06-16T08:00:00+08:00"};
  paused.next_at = 1;
  paused.paused = true;
  ASSERT_TRUE(save_reminder_plan(db(), paused));
  // Differs from the paused plan in having no next_at, which is what takes it out of the active
  // plans.
  Plan finished = paused;
  finished.id = "finished";
  finished.next_at.reset();
  ASSERT_TRUE(save_reminder_plan(db(), finished));
  Plan cancelled = finished;
  cancelled.id = "cancelled";
  cancelled.cancelled = true;
  ASSERT_TRUE(save_reminder_plan(db(), cancelled));
  // The two are p0000 and the paused plan: pausing does not make a plan inactive as long as it has
  // a next time.
  EXPECT_EQ(page(50, 0, true).plan_total, 2u);
}

// The page's count and its items read only the open reminders, from their
// index and in its order: no other job, and no sort.
TEST_F(ReminderPageTest, OpenRemindersAreReadFromTheirIndexInOrder) {
  reminders(3);
  store(vurn::testing::test_job("speak", "queued", "speak"));
  // With INDEXED BY, SQLite refuses the statement if it cannot use that index, rather than
  // scanning the table. The condition is the shared constant, so a change to it is tested here
  // against the index.
  const std::string from =
      std::string("FROM jobs INDEXED BY jobs_reminders_open WHERE ").append(db_jobs::kOpenReminderCondition);
  for (const std::string& sql :
       {"SELECT COUNT(*) " + from, "SELECT data " + from + " ORDER BY ready_at,id LIMIT ?1 OFFSET ?2"}) {
    // Column 3 of EXPLAIN QUERY PLAN holds the description of a step. A sort would add a step of
    // its own, so comparing with a single entry also proves that the index supplies the order.
    auto plan = sqlite::query_column_texts(db(), "EXPLAIN QUERY PLAN " + sql, 3);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(*plan, std::vector<std::string>{"SEARCH jobs USING INDEX jobs_reminders_open (job_kind=?)"}) << sql;
  }
}

TEST_F(ReminderPageTest, AnUnreadableRowFailsThePage) {
  reminders(1);
  // The id inside the data is a number where Job holds text. The row is still found, but it cannot
  // be read into a job, and the page fails instead of leaving it out.
  exec(R"(UPDATE jobs SET data='{"kind":"reminder","id":7}' WHERE id='j0000')");
  EXPECT_FALSE(reminder_counts_body(db(), 50, 0, false));
  // Clears away the unreadable job so that the plan is the only possible cause of the next
  // failure.
  exec("DELETE FROM jobs");
  plans(1);
  exec(R"(UPDATE reminder_plans SET data='{"id":7,"next_at":1,"cancelled":false}')");
  EXPECT_TRUE(reminder_counts_body(db(), 50, 0, false));  // plans not asked for
  EXPECT_FALSE(reminder_counts_body(db(), 50, 0, true));
}

}  // namespace
}  // namespace vurn::storage::db_reminders
