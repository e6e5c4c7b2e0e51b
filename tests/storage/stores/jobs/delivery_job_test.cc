/*
 * Checks how wait reasons that no longer hold are taken off waiting jobs. The first two tests work
 * on a plain connection: one runs a single step and compares whole jobs, the other reads SQLite's
 * plan for the step's statement. The last goes through the database with more jobs than one step
 * changes, and shows that the steps add up to one count and that a repeat finds nothing.
 */
#include "storage/stores/jobs/delivery_job.h"

#include "domain/json/record.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_connection_fixture.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

constexpr std::int64_t kNow = 1781524800000;
// The step takes the ended reasons as the text of a JSON array, while clear_wait_reasons takes
// them as a list.
const std::string kEnded = R"(["locked","no session"])";

// The change time 7 is far from kNow, so a job that was touched without need shows it.
Job waiting_job(const std::string& id, const std::string& status, std::optional<std::string> reason) {
  Job job = vurn::testing::test_job(id, status);
  job.wait_reason = std::move(reason);
  job.updated_at = 7;
  return job;
}

using ClearWaitReasonsTest = db_fixture::ServiceConnectionTest;

// Only a waiting job with an ended reason changes, and in it only the reason
// and the change time.
TEST_F(ClearWaitReasonsTest, OnlyWaitingJobsWithAnEndedReasonLoseIt) {
  struct Case {
    const char* status;
    std::optional<std::string> reason;
    bool cleared;
  };
  const std::vector<Case> cases{
      {"queued", "locked", true},         {"pending_summary", "no session", true}, {"paused", "locked", true},
      {"queued", "summary_retry_scheduled", false}, {"queued", std::nullopt, false},
      {"failed", "locked", false},        {"completed", "no session", false},
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    jobs.push_back(waiting_job("job-" + std::to_string(i), cases[i].status, cases[i].reason));
    ASSERT_TRUE(save_job(db(), jobs.back()).has_value());
  }
  auto cleared = clear_wait_reasons_step(db(), kEnded, kNow, kClearWaitReasonsStep);
  ASSERT_TRUE(cleared) << cleared.error().message();
  // Three of the seven cases count: the queued, pending_summary and paused jobs whose reason is in
  // kEnded.
  EXPECT_EQ(*cleared, 3u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The expected job starts as the saved one, so the comparison also fails if the clear alters
    // some other field.
    Job expected = jobs[i];
    if (cases[i].cleared) {
      expected.wait_reason.reset();
      expected.updated_at = kNow;
    }
    EXPECT_EQ(load_job(db(), expected.id).value(), expected) << expected.id;
  }
}

// The clear reads the jobs that hold one of its reasons through their index,
// never every waiting job.
TEST_F(ClearWaitReasonsTest, TheClearReadsOnlyTheJobsThatHoldAReason) {
  // None of these 80 jobs holds an ended reason, so a read that visits them does needless work.
  for (int i = 0; i < 40; ++i) {
    const std::string id = std::to_string(i);
    ASSERT_TRUE(save_job(db(), waiting_job("queued-" + id, "queued", std::nullopt)).has_value());
    ASSERT_TRUE(save_job(db(), waiting_job("summary-" + id, "pending_summary", "summary_retry_scheduled")));
  }
  // Column 3 of EXPLAIN QUERY PLAN, counted from 0, is the text that describes the step.
  auto plan = sqlite::query_column_texts(db(), std::string("EXPLAIN QUERY PLAN ") + kClearWaitReasonsSql, 3);
  ASSERT_TRUE(plan) << plan.error().message();
  std::string steps;
  for (const std::string& step : *plan) steps += step + ";";
  // The equality on the indexed expression shows a lookup by reason rather than a walk along the
  // index.
  EXPECT_NE(steps.find("USING INDEX jobs_wait_reason (<expr>=?)"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("SCAN jobs"), std::string::npos) << steps;
}

using ClearWaitReasonsStepsTest = db_fixture::ServiceDbTest;

// More jobs than one step changes are all cleared, a step at a time, and
// counted once each.
TEST_F(ClearWaitReasonsStepsTest, EveryJobIsClearedOverSteps) {
  // Ten jobs more than one step changes, so a single step cannot finish the work.
  const std::size_t n = kClearWaitReasonsStep + 10;
  auto seed = [n](sqlite::Connection& c) -> Result<void> {
    for (std::size_t i = 0; i < n; ++i) {
      auto saved = save_job(c, waiting_job("job-" + std::to_string(i), "queued", i % 2 ? "locked" : "no session"));
      if (!saved) return saved;
    }
    return save_job(c, waiting_job("other", "queued", "summary_retry_scheduled"));
  };
  ASSERT_TRUE(on_db(std::move(seed)));
  auto cleared = run(clear_wait_reasons(db(), {"locked", "no session"}));
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, n);
  // The job left is "other", whose reason is not among those cleared.
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM jobs WHERE json_extract(data,'$.wait_reason') IS NOT NULL"), 1);
  cleared = run(clear_wait_reasons(db(), {"locked", "no session"}));
  EXPECT_EQ(cleared, Result<std::size_t>(0u));
}

}  // namespace
}  // namespace vurn::storage::db_jobs
