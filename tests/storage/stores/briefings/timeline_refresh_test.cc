/*
 * Checks the step that drops originals which can no longer be summarized from a waiting timeline
 * briefing and rebuilds the briefing from what remains. The fixture stores a failed and a queued
 * original with one event each under a single briefing; refresh() runs the step and returns its
 * outcome. Tests then compare the rebuilt event list, text and title, or confirm that a briefing
 * outside the rule was not touched.
 */
#include "storage/stores/briefings/timeline_refresh.h"

#include "domain/model/event_record.h"
#include "storage/stores/jobs/job_fixture.h"

#include <string>
#include <vector>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using db_jobs::job_testing::make_job;

constexpr std::int64_t kNow = 1781524800000;

class TimelineRefreshTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  // A briefing in `status` over a failed original and a queued one with one event each.
  void store_timeline(const std::string& episode, const std::string& status, bool handled = false) {
    int ordinal = 0;
    // Each word serves as both id and status, so the original called "failed" has failed and the
    // one called "queued" is queued. The event ids derive from them as "ev-failed" and
    // "ev-queued".
    for (const char* id : {"failed", "queued"}) {
      domain::model::EventRecord event;
      event.id = std::string("ev-") + id;
      event.source_id = "src";
      event.body = std::string("body of ") + id;
      event.priority = "normal";
      event.sensitivity = "normal";
      // The ordinal doubles as the creation time, 0 and then 1, so the events have a definite
      // order.
      ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',?2,?3)", event.id,
                               ordinal, domain::json::to_text(event))
                      .has_value());
      Job original = make_job(id, id);
      original.event_ids = {event.id};
      store(original);
      ++ordinal;
    }
    Job briefing = make_job("b", status);
    briefing.kind = "briefing";
    briefing.handled = handled;
    briefing.event_ids = {"ev-failed", "ev-queued"};
    store(briefing);
    exec("INSERT INTO briefing_members VALUES('b','failed','" + episode + "',0),('b','queued','" + episode + "',1)");
  }
  TimelineRefresh refresh(const char* language = "zh") {
    auto outcome = remove_briefing_member(db(), "b", language, kNow);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message());
    // The call must have closed its own transaction on every path, including those that change
    // nothing; one left open would spill into the next statements on this connection.
    EXPECT_FALSE(db().in_transaction());
    // After a failed call the EXPECT above has already reported the error; the fallback just gives
    // the caller a value to go on with.
    return outcome.value_or(TimelineRefresh::kUnchanged);
  }
};

TEST_F(TimelineRefreshTest, FailedOriginalLeavesAndTheBriefingIsRebuilt) {
  store_timeline("timeline:e1", "pending_summary");
  EXPECT_EQ(refresh(), TimelineRefresh::kChanged);
  Job briefing = stored("b");
  // The event of the failed original leaves with it: two events shrink to one, and the text and
  // the count in the title follow from that.
  EXPECT_EQ(briefing.event_ids, std::vector<std::string>{"ev-queued"});
  EXPECT_EQ(briefing.original_text, "body of queued");
  EXPECT_EQ(briefing.title, "返回简报 · 1 条消息");
  EXPECT_EQ(briefing.updated_at, kNow);
  EXPECT_EQ(texts("SELECT original_job_id FROM briefing_members"), std::multiset<std::string>{"queued"});
  // A second run finds just the queued original and reports no change, so repeating the step is
  // harmless. The other language alone does not trigger a rebuild.
  EXPECT_EQ(refresh("en"), TimelineRefresh::kUnchanged);  // nothing left to drop
}

TEST_F(TimelineRefreshTest, EnglishTitle) {
  store_timeline("timeline:e1", "pending_summary");
  EXPECT_EQ(refresh("en"), TimelineRefresh::kChanged);
  EXPECT_EQ(stored("b").title, "Return briefing · Messages: 1");
}

TEST_F(TimelineRefreshTest, OtherBriefingsAreLeftAsTheyAre) {
  struct Case {
    const char* name;
    const char* episode;
    const char* status;
    bool handled;
    TimelineRefresh outcome;
  };
  // Each case still contains a failed original, so something could be dropped. The ordinary
  // briefing has its own outcome, kNotTimeline, while a timeline briefing that is handled or past
  // pending_summary gives kUnchanged.
  for (const Case& c : std::vector<Case>{{"ordinary briefing", "ep", "pending_summary", false, TimelineRefresh::kNotTimeline},
                                         {"handled", "timeline:e", "pending_summary", true, TimelineRefresh::kUnchanged},
                                         {"already queued", "timeline:e", "queued", false, TimelineRefresh::kUnchanged}}) {
    SCOPED_TRACE(c.name);
    // The events have to go too, because store_timeline inserts the same event ids again for every
    // case.
    exec("DELETE FROM jobs; DELETE FROM events");
    store_timeline(c.episode, c.status, c.handled);
    const std::string before = data("b");
    EXPECT_EQ(refresh(), c.outcome);
    // Comparing the full record also rules out a silent write, such as a new updated_at.
    EXPECT_EQ(data("b"), before);
    EXPECT_EQ(texts("SELECT original_job_id FROM briefing_members").size(), 2u);
  }
}

}  // namespace
}  // namespace vurn::storage::db_briefings
