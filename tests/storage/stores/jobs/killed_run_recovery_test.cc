// A data directory as a kill -9 left it, in the middle of speaking, a summary
// attempt and reading points, recovers at the next open.

#include "storage/stores/jobs/startup_recovery.h"

#include "domain/json/record.h"
#include "runtime/runtime_fixture.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/load_job.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

// Holds one directory across repeated opens, so each recovery starts from what the one before it
// left on disk; jobs_ has the five jobs as the latest call read them.
class KilledRunRecoveryTest : public runtime::testing::RuntimeTest {
 protected:
  // Opens the directory as the service's start-up does and recovers.
  Result<void> open_and_recover() {
    auto db = Database::open(dir_.path());
    if (!db) return std::unexpected(db.error());
    // Kept rather than returned at once: the jobs are still read and the database still shut down
    // when recovery fails.
    auto recovered = run(recover_interrupted_jobs(*db));
    auto body = [](sqlite::Connection& c) -> Result<std::vector<Job>> {
      std::vector<Job> jobs;
      // This order fixes the indexes the test uses: job(0) is "playing", job(3) "summarizing",
      // job(4) "reading".
      for (const char* id : {"playing", "paused", "synthesizing", "summarizing", "reading"}) {
        auto job = load_job(c, id);
        if (!job) return std::unexpected(job.error());
        jobs.push_back(std::move(*job));
      }
      return jobs;
    };
    auto jobs = run(db->call(std::move(body)));
    // Shut down before the load result is looked at, so a failed load cannot leave the database
    // open.
    EXPECT_TRUE(run(Database::shutdown(std::move(*db))));
    if (!jobs) return std::unexpected(jobs.error());
    jobs_ = std::move(*jobs);
    return recovered;
  }
  const Job& job(std::size_t i) const { return jobs_.at(i); }

  vurn::testing::TempDir dir_;
  std::vector<Job> jobs_;
};

TEST_F(KilledRunRecoveryTest, InterruptedWorkRecoversOnceAtTheNextOpen) {
  const std::int64_t written_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
  {
    vurn::testing::ChildProcess writer(VURN_INTERRUPTED_WRITER, {dir_.path().string(), std::to_string(written_at)});
    // Waits about 10 seconds at most (1000 turns of 10 ms) and stops early if the writer exits, so
    // a broken writer fails at the assertion below with its error output.
    for (int i = 0; i < 1000 && writer.out() != "ready\n" && writer.running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(writer.out(), "ready\n") << writer.err();
    writer.signal(SIGKILL);
    // Waiting for the killed process to end comes before the open, so two processes never hold the
    // directory at once.
    ASSERT_EQ(writer.wait(), -SIGKILL);
  }

  ASSERT_TRUE(open_and_recover().has_value());
  EXPECT_EQ(job(0).status, "interrupted");
  EXPECT_EQ(job(0).error, "上次语音片段已中断，已完成片段保留；请继续未完成片段");
  EXPECT_EQ(job(0).speech.next, 1u);  // the finished part stays finished
  EXPECT_EQ(job(1).status, "interrupted");
  EXPECT_EQ(job(1).error, "上次语音片段已中断，已完成片段保留；请继续未完成片段");
  EXPECT_FALSE(job(1).wait_reason);
  EXPECT_EQ(job(2).status, "interrupted");
  EXPECT_EQ(job(2).error, "应用上次退出时任务尚未完成，请手动重播");
  const Job retried = job(3);
  EXPECT_EQ(retried.status, "pending_summary");
  EXPECT_EQ(retried.wait_reason, "summary_retry_scheduled");
  EXPECT_EQ(retried.summary_retry.failure_kind, "timeout");
  EXPECT_EQ(retried.error, "Provider request timed out");
  EXPECT_FALSE(retried.summary_retry.attempt_id);
  // written_at was taken before the writer started, so it gives only a lower bound: were it
  // 1000000, any ready_at from 1030000 on would pass.
  EXPECT_GE(retried.ready_at, written_at + 30000);
  EXPECT_EQ(job(4).content.reading.state, "failed");
  EXPECT_EQ(job(4).content.reading.error, "上次要点整理已中断，成功步骤已保留，可重试要点");
  EXPECT_FALSE(job(4).content.reading.token);
  // A copy, because the next open_and_recover replaces jobs_.
  const std::vector<Job> first = jobs_;

  // The next start finds nothing left to do: the retry stays scheduled once.
  ASSERT_TRUE(open_and_recover().has_value());
  // Compares the jobs whole, ready_at included, so a second recovery that put the retry off again
  // would fail here.
  EXPECT_EQ(jobs_, first);
}

}  // namespace
}  // namespace vurn::storage::db_jobs
