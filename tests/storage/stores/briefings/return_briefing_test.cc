/*
 * Checks the query that tells whether a timeline briefing is still waiting for its summary. Each
 * case stores one briefing with one original, links them under an episode and compares the single
 * true or false answer. The answer is true just when the episode starts with "timeline:", the
 * status is pending_summary and the briefing is not handled.
 */
#include "storage/stores/briefings/return_briefing.h"

#include "storage/stores/jobs/save_job.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;

class ReturnBriefingTest : public db_fixture::ServiceConnectionTest {
 protected:
  void store(const Job& job) {
    auto saved = db_jobs::save_job(db(), job);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }
};

TEST_F(ReturnBriefingTest, TimelineBriefingPendingOnlyWhileItWaitsForItsSummary) {
  struct Case {
    const char* name;
    const char* episode;
    std::function<void(Job&)> change;
    bool pending;
  };
  // The first case meets all the conditions and each later one breaks exactly one of them, so a
  // failure points at the condition that was lost.
  const std::vector<Case> table = {
      {"timeline briefing waiting", "timeline:e", [](Job&) {}, true},
      {"ordinary briefing waiting", "e", [](Job&) {}, false},
      {"timeline briefing queued", "timeline:e", [](Job& b) { b.status = "queued"; }, false},
      {"timeline briefing handled", "timeline:e", [](Job& b) { b.handled = true; }, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs; DELETE FROM briefing_members");
    Job briefing = vurn::testing::test_job("b", "pending_summary", "briefing");
    // The change has to come before the save, because the query reads the database and not this
    // object.
    c.change(briefing);
    store(briefing);
    store(vurn::testing::test_job("o", "queued"));
    exec(std::string("INSERT INTO briefing_members VALUES('b','o','") + c.episode + "',0)");
    auto pending = timeline_briefing_pending(db());
    ASSERT_TRUE(pending.has_value()) << pending.error().message();
    EXPECT_EQ(*pending, c.pending);
  }
  exec("DELETE FROM jobs; DELETE FROM briefing_members");
  // With no jobs at all the answer is a plain false, not an error.
  EXPECT_EQ(timeline_briefing_pending(db()), false);
}

}  // namespace
}  // namespace vurn::storage::db_briefings
