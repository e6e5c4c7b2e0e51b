/*
 * Checks how a briefing and the jobs it collects, its originals, pull each other along when one of
 * them is reset, saved or ended, or when their source changes. Tests write jobs and
 * briefing_members rows through the fixture, call one store function with a fixed clock, then read
 * the jobs, the membership rows and the backlog_pending mark back from the database. The episode
 * text stored with the membership matters: the prefix "timeline:" selects looser rules for which
 * originals may stay in, and stricter ones for which are ended with the briefing. The last test
 * reaches the same behaviour through the job update path instead of calling it directly.
 */
#include "storage/stores/briefings/membership.h"

#include "storage/stores/briefings/members.h"
#include "storage/stores/jobs/job_fixture.h"
#include "storage/stores/jobs/transitions.h"
#include "storage/stores/jobs/update.h"

#include <string>
#include <vector>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using db_jobs::job_testing::make_job;

// One fixed time in milliseconds serves as the clock, so updated_at can be compared exactly and an
// expiry can be placed right on the current moment.
constexpr std::int64_t kNow = 1781524800000;

class MembershipTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  // A briefing and its originals (id, status, handled), in member order.
  void store_briefing(const std::string& id, const std::string& status, const std::string& episode,
                      const std::vector<std::tuple<std::string, std::string, bool>>& originals) {
    // The briefing is stored before its originals and before the rows that link them, so both job
    // ids exist when a membership row is inserted.
    Job briefing = make_job(id, status);
    briefing.kind = "briefing";
    store(briefing);
    int ordinal = 0;
    for (const auto& [original_id, original_status, handled] : originals) {
      Job original = make_job(original_id, original_status);
      original.kind = "event";
      original.handled = handled;
      store(original);
      // The ordinal starts at 0 and grows by one per original, which makes the order of the
      // initializer list the member order.
      exec("INSERT INTO briefing_members VALUES('" + id + "','" + original_id + "','" + episode + "'," +
           std::to_string(ordinal++) + ")");
    }
  }
  // Packs four fields into one string, so one comparison covers them all: status, wait reason or
  // "-", "h" when handled, and text. A handled, cancelled job without a reason reads
  // "cancelled|-|h|hello".
  std::string state(const std::string& id) {
    Job job = stored(id);
    return job.status.text() + "|" + job.wait_reason.value_or("-") + "|" + (job.handled ? "h" : "") + "|" + job.text;
  }
  std::multiset<std::string> members() { return texts("SELECT briefing_job_id||':'||original_job_id FROM briefing_members"); }
  // ASSERT in a void helper leaves just the helper, so after a failure the calling test still runs
  // its remaining checks.
  void ok(const Result<void>& result) { ASSERT_TRUE(result.has_value()) << result.error().message(); }
};

TEST_F(MembershipTest, ResetReturnsWaitingOriginalsAndCancelsTheBriefing) {
  // The three originals differ in what a reset may do to them: o1 is still held and unhandled, o2
  // is held but handled, o3 is already completed. Only o1 goes back to waiting.
  store_briefing("b", "queued", "ep", {{"o1", "briefing_member", false}, {"o2", "briefing_member", true},
                                       {"o3", "completed", false}});
  // Keeps the whole stored record of o2, so a change to any of its fields would show, not just a
  // change of status.
  const std::string handled_before = data("o2");
  ok(reset_briefing(db(), "b", "why", kNow));
  // The last part is empty: the reset clears the text of the returned original, while o3 and the
  // briefing keep theirs.
  EXPECT_EQ(state("o1"), "pending_summary|等待重新整理简报||");
  EXPECT_EQ(stored("o1").updated_at, kNow);
  EXPECT_EQ(data("o2"), handled_before);
  EXPECT_EQ(state("o3"), "completed|-||hello");
  EXPECT_EQ(state("b"), "cancelled|why||hello");
  EXPECT_TRUE(members().empty());
  // The reset also leaves a mark in meta that a backlog is waiting again.
  EXPECT_EQ(texts("SELECT value FROM meta WHERE key='backlog_pending'"), std::multiset<std::string>{"true"});
}

TEST_F(MembershipTest, ResetLeavesFinishedBriefingsAndExpiresDueOriginals) {
  for (const char* status : {"completed", "cancelled", "skipped", "expired"}) {
    exec("DELETE FROM jobs");
    store_briefing("b", status, "ep", {{"o1", "briefing_member", false}});
    ok(reset_briefing(db(), "b", "why", kNow));
    // A reset of a finished briefing succeeds without doing anything: the status stays and so does
    // the membership row.
    EXPECT_EQ(stored("b").status, status);
    EXPECT_EQ(members().size(), 1u);
  }
  exec("DELETE FROM jobs");
  store_briefing("b", "queued", "ep", {{"o1", "briefing_member", false}});
  // The expiry equals the time of the call. The original must count as due at that very moment, so
  // it becomes expired instead of returning to pending_summary.
  exec("UPDATE jobs SET data=json_set(data,'$.expires_at'," + std::to_string(kNow) + ") WHERE id='o1'");
  ok(reset_briefing(db(), "b", "why", kNow));
  EXPECT_EQ(state("o1"), "expired|-||hello");
  EXPECT_EQ(stored("o1").updated_at, kNow);
  // An unknown id is an error, unlike a finished briefing, which is a successful no-op.
  EXPECT_EQ(reset_briefing(db(), "none", "why", kNow).error().message(), "任务不存在");
}

TEST_F(MembershipTest, SavedOriginalResetsItsBriefing) {
  struct Case {
    const char* name;
    const char* episode;
    const char* status;
    bool handled;
    bool resets;
  };
  // An original may stay in an unfinished briefing while it is unhandled and its status still
  // fits. A timeline briefing also accepts a failed original, but handled or completed ones cause
  // a reset in both kinds.
  const std::vector<Case> table = {
      {"waiting original", "ep", "briefing_member", false, false},
      {"handled waiting original", "ep", "briefing_member", true, true},
      {"completed original", "ep", "completed", false, true},
      {"failed original of a timeline briefing", "timeline:x", "failed", false, false},
      {"handled queued original of a timeline briefing", "timeline:x", "queued", true, true},
      {"completed original of a timeline briefing", "timeline:x", "completed", false, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Rows and backlog marks from the previous case are removed, since every case reuses the ids
    // "b" and "o".
    exec("DELETE FROM jobs; DELETE FROM meta WHERE key LIKE 'backlog%'");
    store_briefing("b", "queued", c.episode, {{"o", "briefing_member", false}});
    Job original = stored("o");
    // The change is made to the copy in memory and never stored, so the decision has to come from
    // the job passed in. The row of "o" still says briefing_member.
    original.status = c.status;
    original.handled = c.handled;
    ok(invalidate_briefings_of_original(db(), original, kNow));
    EXPECT_EQ(stored("b").status, c.resets ? "cancelled" : "queued");
    if (c.resets) {
      EXPECT_EQ(stored("b").wait_reason, "原消息已改变，简报需要重新整理");
    }
  }
}

TEST_F(MembershipTest, EndedBriefingTakesItsOriginalsAlong) {
  // Both briefings hold a queued original. That is the case where the kinds part: the ordinary
  // briefing leaves o2 alone, the timeline briefing cancels t2.
  store_briefing("b", "queued", "ep", {{"o1", "briefing_member", false}, {"o2", "queued", false}});
  store_briefing("t", "queued", "timeline:x", {{"t1", "briefing_member", false}, {"t2", "queued", false},
                                               {"t3", "completed", false}});
  for (const char* id : {"b", "t"}) {
    // Here the job handed over is the briefing itself, in its ended state, and the effect runs the
    // other way, from the briefing down to its originals. They take over both the cancelled status
    // and the handled flag.
    Job briefing = stored(id);
    briefing.status = "cancelled";
    briefing.handled = true;
    ok(invalidate_briefings_of_original(db(), briefing, kNow));
  }
  EXPECT_EQ(state("o1"), "cancelled|-|h|hello");
  EXPECT_EQ(state("o2"), "queued|-||hello");
  EXPECT_EQ(state("t1"), "cancelled|-|h|hello");
  EXPECT_EQ(state("t2"), "cancelled|-|h|hello");
  // A completed original keeps its result even when its timeline briefing is cancelled.
  EXPECT_EQ(state("t3"), "completed|-||hello");
}

TEST_F(MembershipTest, SourceChangeResetsEachUnfinishedBriefingOnce) {
  // b1 has two originals, so a search by source can meet it twice; the outcome must still be a
  // single clean reset with one reason.
  store_briefing("b1", "queued", "ep", {{"a1", "briefing_member", false}, {"a2", "briefing_member", false}});
  store_briefing("b2", "pending_summary", "ep", {{"a3", "briefing_member", false}});
  store_briefing("b3", "completed", "ep", {{"a4", "completed", false}});
  ok(invalidate_briefings_of_source(db(), "src", kNow));
  EXPECT_EQ(state("b1"), "cancelled|来源已改变，简报需要重新整理||hello");
  EXPECT_EQ(state("b2"), "cancelled|来源已改变，简报需要重新整理||hello");
  EXPECT_EQ(stored("b3").status, "completed");
  // The membership of the finished b3 survives, because it records what that briefing was made
  // from.
  EXPECT_EQ(members(), std::multiset<std::string>{"b3:a4"});
  // Asking for the members of a reset briefing gives an empty list, not an error.
  EXPECT_TRUE(briefing_member_jobs(db(), "b1")->empty());
}

// Through the job update transaction: a change of an original resets the
// unfinished briefing that contains it. A declined change still stores the
// original, so the briefing follows it all the same; a decline that leaves
// the job as it was resets nothing.
TEST_F(MembershipTest, UpdateJobResetsTheBriefingOfAChangedOriginal) {
  store_briefing("b", "queued", "ep", {{"o", "briefing_member", false}});
  // The status is kept both in a column and inside the JSON data, so a direct write has to set the
  // two together or they would disagree.
  exec("UPDATE jobs SET status='completed',data=json_set(data,'$.status','completed') WHERE id='o'");
  // With Declined::left the refused pause writes nothing to the job, so the briefing stays queued
  // although the stored original is already completed.
  auto left = db_jobs::update_job_body(db(), "o", db_jobs::pause_delivery_rule(), kNow, db_jobs::Declined::left);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(stored("b").status, "queued");
  // Without that argument the refused pause returns false but still saves the job, as updated_at
  // shows below. That save is what resets the briefing.
  auto declined = db_jobs::update_job_body(db(), "o", db_jobs::pause_delivery_rule(), kNow);
  ASSERT_TRUE(declined.has_value()) << declined.error().message();
  EXPECT_FALSE(*declined);
  EXPECT_EQ(state("b"), "cancelled|原消息已改变，简报需要重新整理||hello");
  EXPECT_EQ(stored("o").updated_at, kNow);

  exec("DELETE FROM jobs; DELETE FROM briefing_members");
  store_briefing("b", "queued", "ep", {{"o", "briefing_member", false}});
  // A playing original no longer waits in the briefing, so saving it through a pause resets the
  // briefing as well.
  exec("UPDATE jobs SET status='playing',data=json_set(data,'$.status','playing') WHERE id='o'");
  auto paused = db_jobs::update_job_body(db(), "o", db_jobs::pause_delivery_rule(), kNow);
  ASSERT_TRUE(paused.has_value()) << paused.error().message();
  EXPECT_EQ(state("b"), "cancelled|原消息已改变，简报需要重新整理||hello");
  EXPECT_TRUE(members().empty());
}

}  // namespace
}  // namespace vurn::storage::db_briefings
