// The summary and action operations as the workers and handlers send them:
// through the database thread of a real service database.

#include "domain/json/record.h"
#include "platform/clock/wall_clock.h"
#include "storage/stores/jobs/actions.h"
#include "storage/stores/jobs/caption.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/jobs/summary_attempts.h"
#include "storage/stores/jobs/summary_queue.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

// Each helper sends one body to the database through on_db. The job or id is moved into the
// lambda, so the body owns what it reads and does not refer to the caller's stack from another
// thread.
class SummaryFlowTest : public db_fixture::ServiceDbTest {
 protected:
  void store(Job job) {
    auto body = [job = std::move(job)](sqlite::Connection& c) { return save_job(c, job); };
    auto saved = on_db(std::move(body));
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }
  Job stored(std::string id) {
    auto body = [id = std::move(id)](sqlite::Connection& c) { return load_job(c, id); };
    auto job = on_db(std::move(body));
    EXPECT_TRUE(job.has_value()) << job.error().message();
    // After a failed load the test goes on with an empty Job, so the comparisons that follow fail
    // instead of crashing.
    return job.value_or(Job{});
  }
};

TEST_F(SummaryFlowTest, AnEventIsSummarisedRetriedAndPlayedAsACaption) {
  // The real clock is used because several operations below, such as the sweep and the pause, are
  // given no time by the caller.
  const std::int64_t now = platform::unix_now_ms();
  Job job = vurn::testing::test_job("j", "pending_summary");
  job.event_ids = {"e"};
  job.ready_at = now;
  store(job);

  EXPECT_FALSE(run(summary_attempt_in_flight(db())).value());
  auto claim = run(claim_summary_attempt(db(), "j", {"e"}, now));
  ASSERT_TRUE(claim.has_value() && *claim) << (claim ? "not claimed" : claim.error().message());
  EXPECT_TRUE(run(summary_attempt_in_flight(db())).value());
  EXPECT_EQ(run(summary_jobs(db())).value().size(), 1u);

  const domain::model::SummaryFailure invalid{"invalid_response", "not JSON", std::nullopt};
  EXPECT_TRUE(run(mark_summary_retry(db(), **claim, invalid, now)).value());
  // The first report cleared the attempt id, so the same claim no longer matches and the repeat is
  // answered with false.
  EXPECT_FALSE(run(mark_summary_retry(db(), **claim, invalid, now)).value());
  EXPECT_EQ(stored("j").wait_reason, "summary_retry_scheduled");

  // The user asks again at once: the job keeps its error and has no attempt in flight.
  auto retried = run(request_summary_retry(db(), "j", now));
  ASSERT_TRUE(retried.has_value()) << retried.error().message();
  EXPECT_EQ(stored("j").wait_reason, "summary_retry_requested");
  // The job is already pending again, so the sweep, which re-arms failed jobs, has nothing to
  // change.
  EXPECT_FALSE(run(sweep_summary_retries(db())).value());

  // The summary has arrived, stored as the summary worker stores it; the job is shown as a caption and paused.
  Job summarised = stored("j");
  summarised.status = "queued";
  summarised.text = "摘要";
  store(summarised);
  EXPECT_TRUE(run(claim_job_for_caption(db(), "j", "摘要", "纯字幕模式")).value());
  // Pausing and resuming move only the status between paused and queued here; the caption mode set
  // by the claim is still there while the job is paused.
  ASSERT_TRUE(run(pause_captioned_job(db(), "j")).has_value());
  EXPECT_EQ(stored("j").status, "paused");
  EXPECT_EQ(stored("j").delivery_mode, "subtitle_only");
  ASSERT_TRUE(run(resume_paused_job(db(), "j")).has_value());
  EXPECT_EQ(stored("j").status, "queued");
  EXPECT_TRUE(run(set_wait_reason(db(), "j", std::string("等待播放"))).value());

  // From here on the refusals are tested: an operation that may not run hands its error text back
  // through the database thread to the caller.
  ASSERT_TRUE(run(set_job_status(db(), "j", domain::model::JobStatus::skipped)).has_value());
  auto snooze = run(postpone_reminder(db(), "j", now + 600000));
  ASSERT_FALSE(snooze.has_value());
  EXPECT_EQ(snooze.error().message(), "仅可延后未完成的提醒");
  auto missing = run(queue_job_now(db(), "none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

}  // namespace
}  // namespace vurn::storage::db_jobs
