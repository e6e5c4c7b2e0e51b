/*
 * Stores jobs in different half-finished summary states, runs recover_summary_jobs_at with a fixed
 * clock and loads the jobs back to see what was repaired. The first test gives each repair rule a
 * job, adds two jobs that must stay as they are, and then runs the recovery again to show that it
 * settles. The second fills the table with jobs that need no repair and checks the query plan and
 * row count of kSummaryRecoverySql.
 */
#include "storage/stores/jobs/summary_recovery.h"

#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

constexpr std::int64_t kNow = 1781524800000;

// Stamps updated_at with 7, a value far from kNow, so a repair that touched the timestamp would
// show up.
Job make_job(std::string id, std::string status, std::string kind = "event") {
  Job job = vurn::testing::test_job(std::move(id), std::move(status), std::move(kind));
  job.updated_at = 7;
  return job;
}

using SummaryRecoveryTest = db_fixture::ServiceConnectionTest;

TEST_F(SummaryRecoveryTest, InterruptedSummariesAreRepairedOnce) {
  // Fits two rules at once, an interrupted mail reload and a leftover attempt id, to show which
  // one is applied.
  Job reload = make_job("reload", "failed");
  reload.summary_retry.mail_reload_id = "r";
  reload.summary_retry.mail_reload_started_at = 1;
  reload.summary_retry.attempt_id = "also";
  Job attempt = make_job("attempt", "pending_summary");
  attempt.summary_retry.attempts = 1;
  attempt.summary_retry.attempt_id = "a";
  // Has an error but is given no attempt id, which ends in failed with legacy_failure. The speak
  // job below has the same status and error and differs in kind, and it must stay untouched.
  Job legacy = make_job("legacy", "pending_summary", "webhook_batch");
  legacy.error = "old";
  Job speak = make_job("speak", "pending_summary", "speak");
  speak.error = "old";
  // An attempt id alone is not enough for a repair: the status is queued, so the job must come
  // back equal.
  Job queued = make_job("queued", "queued");
  queued.summary_retry.attempt_id = "a";
  for (const Job& job : {reload, attempt, legacy, speak, queued}) ASSERT_TRUE(save_job(db(), job).has_value());

  ASSERT_TRUE(recover_summary_jobs_at(db(), kNow).has_value());
  const Job r = load_job(db(), "reload").value();
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.wait_reason, "summary_needs_attention");
  EXPECT_EQ(r.summary_retry.mail_reload_error, "上次原文重读已中断，请重试");
  EXPECT_EQ(r.summary_retry.failure_kind, "mail_read");
  EXPECT_FALSE(r.summary_retry.mail_reload_id || r.summary_retry.mail_reload_started_at);
  EXPECT_EQ(r.summary_retry.attempt_id, "also");  // the first rule that applies wins
  EXPECT_EQ(r.updated_at, 7);

  const Job a = load_job(db(), "attempt").value();
  EXPECT_EQ(a.status, "pending_summary");
  EXPECT_EQ(a.wait_reason, "summary_retry_scheduled");
  // The retry is counted from the clock passed in, so 1781524800000 gives 1781524830000.
  EXPECT_EQ(a.ready_at, kNow + 30000);
  EXPECT_EQ(a.summary_retry.failure_kind, "timeout");
  EXPECT_FALSE(a.summary_retry.attempt_id);

  const Job l = load_job(db(), "legacy").value();
  EXPECT_EQ(l.status, "failed");
  EXPECT_EQ(l.summary_retry.failure_kind, "legacy_failure");
  EXPECT_EQ(load_job(db(), "speak").value(), speak);
  EXPECT_EQ(load_job(db(), "queued").value(), queued);

  // A second start finds nothing more to change.
  ASSERT_TRUE(recover_summary_jobs_at(db(), kNow + 1).has_value());
  // The clock moved by one, so a second rescheduling would give ready_at kNow + 30001 and break
  // this equality.
  EXPECT_EQ(load_job(db(), "attempt").value(), a);
}

// A start reads the jobs it repairs through their own index, never the
// jobs that only wait or failed, however many there are.
TEST_F(SummaryRecoveryTest, TheRecoveryReadsItsJobsThroughTheirIndex) {
  for (int i = 0; i < 50; ++i) {
    Job waiting = make_job("waiting-" + std::to_string(i), "pending_summary");
    Job failed = make_job("failed-" + std::to_string(i), "failed");
    failed.summary_retry.attempts = 3;
    failed.error = "every try used";
    for (const Job& job : {waiting, failed}) ASSERT_TRUE(save_job(db(), job).has_value());
  }
  ASSERT_TRUE(recover_summary_jobs_at(db(), kNow).has_value());
  // Column 3 of SQLite's EXPLAIN QUERY PLAN output holds the readable text of a step, such as a
  // SCAN or SEARCH.
  auto plan = sqlite::query_column_texts(db(), std::string("EXPLAIN QUERY PLAN ") + kSummaryRecoverySql, 3);
  ASSERT_TRUE(plan) << plan.error().message();
  std::string steps;
  // The semicolon closes each step, so the search for "SCAN jobs;" below finds a bare table scan
  // but not "SCAN jobs USING INDEX ...;".
  for (const std::string& step : *plan) steps += step + ";";
  EXPECT_NE(steps.find("INDEX jobs_summary_recovery"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("SCAN jobs;"), std::string::npos) << steps;
  // Nothing among them is the recovery's.
  auto indexed = db().query_row<std::int64_t>("SELECT count(*) FROM (" + std::string(kSummaryRecoverySql) + ")");
  ASSERT_TRUE(indexed) << indexed.error().message();
  EXPECT_EQ(*indexed, 0);
}

}  // namespace
}  // namespace vurn::storage::db_jobs
