/*
 * Checks the validation that decides, just before a briefing is used, whether it still matches its
 * originals, their events and their source. build() stores a source, two events, two originals and
 * the briefing "b", letting a case alter the jobs before they are saved; validate() then runs at a
 * fixed time. A result of true means the briefing is current. A result of false means it cannot be
 * used, and an unfinished briefing has then been reset with its originals returned to waiting.
 * Timeline briefings follow looser rules, covered by the last two tests.
 */
#include "storage/stores/briefings/validation.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <functional>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
namespace json = domain::json;

constexpr std::int64_t kNow = 1781524800000;

// Takes kind before status, while test_job takes status before kind. Both are strings, so a
// swapped pair would still compile.
Job make_job(std::string id, std::string kind, std::string status, std::vector<std::string> events) {
  Job job = vurn::testing::test_job(std::move(id), std::move(status), std::move(kind));
  job.event_ids = std::move(events);
  return job;
}

class ValidationTest : public db_fixture::ServiceConnectionTest {
 protected:
  // A briefing "b" over originals "o1" (event e1) and "o2" (event e2).
  void build(const std::string& episode, const std::string& original_status,
             const std::function<void(Job&, Job&, Job&)>& change = {}) {
    exec(R"(INSERT INTO sources(id,data) VALUES('src','{"id":"src","name":"S","kind":"local","enabled":true,)"
         R"("sensitivity":"normal","summary_enabled":true,"config":{},"created_at":0}'))");
    for (const char* id : {"e1", "e2"}) {
      domain::model::EventRecord event;
      event.id = id;
      event.source_id = "src";
      ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',0,?2)", id,
                               json::to_text(event)));
    }
    Job b = make_job("b", "briefing", "queued", {"e1", "e2"});
    Job o1 = make_job("o1", "event", original_status, {"e1"});
    Job o2 = make_job("o2", "event", original_status, {"e2"});
    // Runs before the save, so a case can bend the briefing and both originals at once and the
    // database sees just the final state.
    if (change) change(b, o1, o2);
    for (const Job& job : {b, o1, o2}) ASSERT_TRUE(db_jobs::save_job(db(), job).has_value());
    exec("INSERT INTO briefing_members VALUES('b','o1','" + episode + "',0),('b','o2','" + episode + "',1)");
  }
  Result<bool> validate() { return validate_briefing_members_at(db(), "b", kNow); }
  // A reset shows in three places: the cancelled status, the stale reason and the missing
  // membership rows. All three must hold, so a half-done reset counts as not reset.
  bool was_reset() {
    auto b = db_jobs::load_job(db(), "b").value();
    return b.status == "cancelled" && b.wait_reason == kBriefingStaleReason &&
           texts("SELECT original_job_id FROM briefing_members").empty();
  }
};

TEST_F(ValidationTest, OrdinaryBriefingStaysCurrentOrIsReset) {
  struct Case {
    const char* name;
    std::function<void(Job&, Job&, Job&)> change;
    std::string after;  // SQL run after the rows exist
    bool current;
  };
  // The first case is the valid baseline and each other case breaks one condition. An ordinary
  // briefing must list its events in member order: e2, e1 against originals holding e1, e2 is
  // stale although the sets are equal. An expiry equal to kNow already counts as expired.
  const Case cases[] = {
      {"unchanged", {}, "", true},
      {"own events in another order", [](Job& b, Job&, Job&) { b.event_ids = {"e2", "e1"}; }, "", false},
      {"an event handled", {}, "UPDATE events SET data=json_set(data,'$.handled',1) WHERE id='e1'", false},
      {"an event gone", {}, "DELETE FROM events WHERE id='e2'", false},
      {"an original archived", [](Job&, Job& o1, Job&) { o1.archived = true; }, "", false},
      {"an original at its expiry", [](Job&, Job& o1, Job&) { o1.expires_at = kNow; }, "", false},
      {"an original no longer held", [](Job&, Job& o1, Job&) { o1.status = "queued"; }, "", false},
      {"summaries turned off", {}, "UPDATE sources SET data=json_set(data,'$.summary_enabled',json('false'))", false},
      {"source removed", {}, "DELETE FROM sources", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case builds the same ids again, so all tables are emptied, and the backlog mark too,
    // or a mark from an earlier case could satisfy the check below.
    exec("DELETE FROM briefing_members; DELETE FROM jobs; DELETE FROM events; DELETE FROM sources;"
         "DELETE FROM meta WHERE key LIKE 'backlog%'");
    build("e", "briefing_member", c.change);
    if (!c.after.empty()) exec(c.after);
    // A stale briefing is a successful result holding false, not an error.
    EXPECT_EQ(validate(), Result<bool>(c.current));
    EXPECT_EQ(was_reset(), !c.current);
    if (!c.current) {
      EXPECT_EQ(texts("SELECT value FROM meta WHERE key='backlog_pending'"), std::multiset<std::string>{"true"});
      // No case alters the job o2, so it shows what happens to an original that was fine itself:
      // it goes back to waiting for a new briefing.
      const Job o2 = db_jobs::load_job(db(), "o2").value();
      EXPECT_EQ(o2.status, "pending_summary");
      EXPECT_EQ(o2.wait_reason, "等待重新整理简报");
    }
  }
}

TEST_F(ValidationTest, FinishedOrOtherJobsAreLeftAlone) {
  build("e", "briefing_member", [](Job& b, Job&, Job&) { b.status = "completed"; });
  // A completed briefing also gives false, but here nothing is reset and both membership rows
  // stay.
  EXPECT_EQ(validate(), Result<bool>(false));
  EXPECT_EQ(texts("SELECT original_job_id FROM briefing_members"), (std::multiset<std::string>{"o1", "o2"}));
  // A job that is not a briefing has no members to check and passes as true; an unknown id is an
  // error.
  EXPECT_EQ(validate_briefing_members_at(db(), "o1", kNow), Result<bool>(true));
  EXPECT_EQ(validate_briefing_members_at(db(), "none", kNow).error().message(), "任务不存在");
  // An unfinished briefing without originals has nothing to summarize, so it is cancelled rather
  // than accepted as trivially matching.
  ASSERT_TRUE(db_jobs::save_job(db(), make_job("lonely", "briefing", "queued", {})).has_value());
  EXPECT_EQ(validate_briefing_members_at(db(), "lonely", kNow), Result<bool>(false));  // no originals
  EXPECT_EQ(db_jobs::load_job(db(), "lonely").value().status, "cancelled");
}

TEST_F(ValidationTest, TimelineBriefingComparesEventsAsSets) {
  build("timeline:1", "pending_summary", [](Job& b, Job& o1, Job&) {
    b.status = "pending_summary";
    // The same reversed order that makes an ordinary briefing stale is accepted here, because only
    // the set of events counts.
    b.event_ids = {"e2", "e1"};
    o1.status = "failed";  // still waits for its summary with the briefing
  });
  EXPECT_EQ(validate(), Result<bool>(true));
  EXPECT_FALSE(was_reset());
}

TEST_F(ValidationTest, AnEventTwoOriginalsShareIsCheckedOnce) {
  // Both originals hold e1: the briefing stays current while it is live.
  build("timeline:1", "pending_summary", [](Job& b, Job&, Job& o2) {
    b.status = "pending_summary";
    // The briefing lists e1 twice and each original holds it once. Counting live events against
    // list entries would find 1 against 2 and wrongly call the briefing stale.
    b.event_ids = {"e1", "e1"};
    o2.event_ids = {"e1"};
  });
  EXPECT_EQ(validate(), Result<bool>(true));
  EXPECT_FALSE(was_reset());
  // Once the shared event is handled, the briefing must fail; the duplicate entries must not hide
  // that.
  exec("UPDATE events SET data=json_set(data,'$.handled',1) WHERE id='e1'");
  EXPECT_EQ(validate(), Result<bool>(false));
  EXPECT_TRUE(was_reset());
}

}  // namespace
}  // namespace vurn::storage::db_briefings
