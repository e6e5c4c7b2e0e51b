/*
 * Runs the startup recovery over jobs tables holding different leftovers of an earlier run and
 * checks what it writes. Jobs are stored through the fixture, recover_interrupted_jobs_body runs
 * on the same connection with a fixed time, and the rows are read back: as raw text where nothing
 * may change, as a whole Job where exact changes are expected.
 */
#include "storage/stores/jobs/startup_recovery.h"

#include "storage/stores/jobs/job_fixture.h"

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using job_testing::make_job;

constexpr std::int64_t kNow = 1781524800000;

domain::model::SpeechPart part(std::string text) {
  domain::model::SpeechPart p;
  p.text = std::move(text);
  return p;
}

class StartupRecoveryTest : public job_testing::JobStoreTest {};

TEST_F(StartupRecoveryTest, NothingToRecoverWritesNothing) {
  store(make_job("queued"));
  store(make_job("done", "completed"));
  const std::string queued = data("queued");
  const std::string done = data("done");
  ASSERT_TRUE(recover_interrupted_jobs_body(db(), kNow).has_value());
  EXPECT_EQ(data("queued"), queued);
  EXPECT_EQ(data("done"), done);
}

TEST_F(StartupRecoveryTest, SpeakingJobsBecomeInterruptedWithTheRightText) {
  Job playing = make_job("playing", "playing");
  // Given speech parts, this job gets the message that finished parts are kept; the two jobs given
  // none here get the one asking for a replay.
  playing.speech.parts = {part("one"), part("two")};
  playing.speech.next = 1;
  Job paused = make_job("paused", "paused");
  paused.wait_reason = "手动暂停";
  paused.delivery_mode = "subtitle_only";
  Job synthesizing = make_job("synthesizing", "synthesizing");
  for (const Job& job : {playing, paused, synthesizing}) store(job);

  ASSERT_TRUE(recover_interrupted_jobs_body(db(), kNow).has_value());

  // Starting from a copy of the stored job makes the comparison cover the fields that must survive
  // too, such as the parts and next.
  Job expected = playing;
  expected.status = "interrupted";
  expected.error = "上次语音片段已中断，已完成片段保留；请继续未完成片段";
  expected.updated_at = kNow;
  EXPECT_EQ(stored("playing"), expected);
  expected = paused;
  expected.status = "interrupted";
  expected.error = "应用上次退出时任务尚未完成，请手动重播";
  expected.wait_reason.reset();
  expected.updated_at = kNow;
  EXPECT_EQ(stored("paused"), expected);
  EXPECT_EQ(stored("synthesizing").error, "应用上次退出时任务尚未完成，请手动重播");
}

TEST_F(StartupRecoveryTest, PendingReadingPointsFailWhateverTheStatus) {
  Job reading = make_job("reading", "completed");
  reading.content.reading.state = "pending";
  reading.content.reading.token = "t";
  reading.content.reading.points = {domain::model::ReadingPoint{"topic", "summary", {1}}};
  Job both = make_job("both", "playing");
  // Needs both repairs in one run: the reading fails and the playing job is interrupted.
  both.content.reading.state = "pending";
  Job ready = make_job("ready", "completed");
  ready.content.reading.state = "ready";
  ready.content.reading.token = "kept";
  for (const Job& job : {reading, both, ready}) store(job);
  const std::string ready_before = data("ready");

  ASSERT_TRUE(recover_interrupted_jobs_body(db(), kNow).has_value());

  Job expected = reading;
  expected.content.reading.state = "failed";
  expected.content.reading.token.reset();
  expected.content.reading.error = "上次要点整理已中断，成功步骤已保留，可重试要点";
  EXPECT_EQ(stored("reading"), expected);  // updated_at not moved by this step
  const Job b = stored("both");
  EXPECT_EQ(b.content.reading.state, "failed");
  EXPECT_EQ(b.status, "interrupted");
  EXPECT_EQ(data("ready"), ready_before);
}

TEST_F(StartupRecoveryTest, ASecondRunWritesNothing) {
  Job attempt = make_job("attempt", "pending_summary");
  attempt.summary_retry.attempts = 1;
  attempt.summary_retry.attempt_id = "a";
  // Ten milliseconds old, far inside the 90 000 ms lease: the recovery ends the attempt anyway
  // instead of waiting for the lease to run out.
  attempt.summary_retry.started_at = kNow - 10;
  Job playing = make_job("playing", "playing");
  Job reading = make_job("reading");
  reading.content.reading.state = "pending";
  for (const Job& job : {attempt, playing, reading}) store(job);

  ASSERT_TRUE(recover_interrupted_jobs_body(db(), kNow).has_value());
  const auto first = texts("SELECT data FROM jobs");
  const Job a = stored("attempt");
  EXPECT_EQ(a.wait_reason, "summary_retry_scheduled");
  EXPECT_EQ(a.ready_at, kNow + 30000);
  EXPECT_FALSE(a.summary_retry.attempt_id);

  // The later time matters: a second rewrite would show as a moved updated_at or ready_at.
  ASSERT_TRUE(recover_interrupted_jobs_body(db(), kNow + 5000).has_value());
  EXPECT_EQ(texts("SELECT data FROM jobs"), first);
}

TEST_F(StartupRecoveryTest, AnUnreadableRowEndsTheRecoveryWithItsError) {
  store(make_job("paused", "paused"));
  // The status column marks the row as playing, while its data '{}' cannot be read as a job.
  exec("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('bad','src','playing',1,1,'{}')");
  auto result = recover_interrupted_jobs_body(db(), kNow);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message().empty());
}

}  // namespace
}  // namespace vurn::storage::db_jobs
