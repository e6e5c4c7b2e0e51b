// A "speak" job spoken part by part through the store's operations on a real
// database file and its database thread.

#include "domain/json/record.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/ready_queue.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/jobs/speech_recovery.h"
#include "storage/stores/jobs/transitions.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::SpeechPart;

// Each helper makes its own trip to the database, so the test compares what the store wrote and
// not an object it still holds.
class DeliveryFlowTest : public db_fixture::ServiceDbTest {
 protected:
  // The id is captured by value because the body runs on the database thread. A failed load
  // records a failure and gives a default Job, so the comparisons that follow fail by value
  // instead of stopping the test.
  Job job(const std::string& id) {
    auto body = [id](sqlite::Connection& c) { return load_job(c, id); };
    auto loaded = on_db(std::move(body));
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded.value_or(Job{});
  }
  std::string data(const std::string& id) { return query<std::string>("SELECT data FROM jobs WHERE id='" + id + "'"); }
  // The assertion returns from this helper alone; the calling test goes on after a failure.
  void ok(const Result<void>& r) { ASSERT_TRUE(r) << r.error().message(); }
  // What finish_playback_run records once a part was heard.
  void heard_one_part(const std::string& id) {
    // The rule moves the position and leaves the status alone, so the job is still "playing" when
    // the next operation takes it.
    ChangeRule rule = [](Job& j, std::int64_t) -> Result<bool> {
      ++j.speech.next;
      return true;
    };
    ASSERT_TRUE(run(update_job(db(), id, std::move(rule))));
  }
};

TEST_F(DeliveryFlowTest, SpeakJobFromClaimToCompletion) {
  Job speak;
  speak.id = "speak-1";
  speak.source_id = "typed";
  speak.kind = "speak";
  speak.status = "queued";
  speak.priority = "normal";
  speak.sensitivity = "normal";
  speak.output_language = "zh";
  speak.text = "第一句。第二句。";
  auto save = [speak](sqlite::Connection& c) { return save_job(c, speak); };
  ok(on_db(std::move(save)));
  ASSERT_EQ(run(queued_jobs(db()))->size(), 1u);
  EXPECT_EQ(*run(next_delivery_wake(db())), 0);

  // A claim takes the job from "queued" to "synthesizing". Losing it is a successful result
  // holding false, not an error.
  ASSERT_EQ(run(claim_job_for_speech(db(), "speak-1")), Result<bool>(true));
  EXPECT_EQ(job("speak-1").status, "synthesizing");
  EXPECT_EQ(run(claim_job_for_speech(db(), "speak-1")), Result<bool>(false));  // exactly one claim wins

  // Both passes are given this same offer, so the change of next from 0 to 1 comes from the stored
  // progress and not from different parts.
  SpeechOffer offer{"key-1",
                    {SpeechPart{"第一句。", speech_part_key("key-1", "第一句。"), false},
                     SpeechPart{"第二句。", speech_part_key("key-1", "第二句。"), false}},
                    1,
                    std::nullopt};
  auto progress = run(recover_speech_progress(db(), "speak-1", offer));
  ASSERT_TRUE(progress) << progress.error().message();
  EXPECT_EQ(progress->parts.size(), 2u);
  EXPECT_EQ(progress->next, 0u);

  ok(run(update_delivery_job(db(), "speak-1")));
  EXPECT_EQ(job("speak-1").status, "playing");
  // The part must be counted before the requeue; otherwise next would still be 0 and the second
  // pass would begin with the first part again.
  heard_one_part("speak-1");
  ok(run(requeue_for_next_part(db(), "speak-1")));
  Job waiting = job("speak-1");
  EXPECT_EQ(waiting.status, "queued");
  EXPECT_EQ(waiting.wait_reason, "等待下一语音片段");

  // The next pass: a rejected start leaves the row byte for byte.
  const std::string before = data("speak-1");
  auto refused = run(update_delivery_job(db(), "speak-1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "播放任务已改变");
  // Comparing the raw JSON also catches a change to a field that no other check here reads.
  EXPECT_EQ(data("speak-1"), before);

  // The requeue made the job claimable again. This claim is also what lets the update below
  // succeed, after the same call was refused while the job was "queued".
  ASSERT_EQ(run(claim_job_for_speech(db(), "speak-1")), Result<bool>(true));
  progress = run(recover_speech_progress(db(), "speak-1", offer));
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->next, 1u);  // the first part is not spoken again
  ok(run(update_delivery_job(db(), "speak-1")));
  heard_one_part("speak-1");
  ok(run(set_audio_delivery_mode(db(), "speak-1")));
  ChangeRule complete = [](Job& j, std::int64_t now) -> Result<bool> {
    j.status = "completed";
    j.delivered_at = now;
    return true;
  };
  ASSERT_TRUE(run(update_job(db(), "speak-1", std::move(complete))));

  Job done = job("speak-1");
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.delivery_mode, "audio");
  // Two parts were heard, each adding one to next, which now equals the number of parts in the
  // offer.
  EXPECT_EQ(done.speech.next, 2u);
  // The waiting text set by the requeue must not outlive the job's completion.
  EXPECT_EQ(done.wait_reason, std::nullopt);
  EXPECT_TRUE(run(queued_jobs(db()))->empty());
  EXPECT_EQ(*run(last_spoken_job_id(db())), "speak-1");
  EXPECT_EQ(run(pause_delivery_job(db(), "missing")).error().message(), "任务不存在");
}

}  // namespace
}  // namespace vurn::storage::db_jobs
