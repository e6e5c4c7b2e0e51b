#include "app/core/delivery/source_playback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/core/core_harness.h"
#include "storage/stores/jobs/actions.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/test_job.h"

namespace vurn::app::core {
namespace {

using domain::model::Job;

class SourcePlaybackTest : public testing::CoreHarness {
 protected:
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with());
  }
  void add_job(const std::string& id, const std::string& source, const std::string& status,
               const std::string& kind = "event") {
    Job job = vurn::testing::test_job(id, status, kind);
    job.source_id = source;
    job.text = "text of " + id;
    auto body = [job](storage::sqlite::Connection& c) { return storage::db_jobs::save_job(c, job); };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  Job job(const std::string& id) {
    auto body = [id](storage::sqlite::Connection& c) { return storage::db_jobs::load_job(c, id); };
    return on_db(std::move(body)).value();
  }
  // Sets the player's items, runs the re-check under the delivery lock and
  // returns the state afterwards.
  DeliveryState recheck(std::optional<std::string> requested, std::optional<std::string> current,
                        const std::string& source) {
    auto step = [&](AppCore& core) -> boost::asio::awaitable<Result<void>> {
      {
        auto state = co_await core.delivery.lock();
        (*state)->play_request = requested;
        (*state)->player.job_id = current;
        (*state)->player.status = current ? "playing" : "idle";
        (*state)->paused = current.has_value();
      }
      co_return co_await recheck_playback_for_source_locked(core.db, core.audio, core.delivery, source);
    };
    auto done = run(step(*core_));
    EXPECT_TRUE(done) << done.error().message();
    return delivery();
  }
};

TEST_F(SourcePlaybackTest, OnlyWhatTheChangedRulesTouchLeavesThePlayer) {
  add_job("changed-1", "changed", "queued");
  add_job("changed-2", "changed", "playing");
  add_job("other-1", "other", "playing");

  // Nothing held: nothing changes.
  const std::uint64_t revision = delivery().state_revision;
  DeliveryState idle = recheck(std::nullopt, std::nullopt, "changed");
  EXPECT_FALSE(idle.play_request);
  EXPECT_EQ(idle.state_revision, revision);

  // The requested item of the changed source goes; another source plays on.
  DeliveryState kept = recheck("changed-1", "other-1", "changed");
  EXPECT_FALSE(kept.play_request);
  EXPECT_EQ(kept.player.job_id, "other-1");
  EXPECT_TRUE(kept.paused);
  EXPECT_EQ(kept.state_revision, revision);
  EXPECT_EQ(job("other-1").status, "playing");

  // A requested item of another source stays; a current job that was
  // deleted meanwhile keeps playing.
  DeliveryState missing = recheck("other-1", "gone", "changed");
  EXPECT_EQ(missing.play_request, "other-1");
  EXPECT_EQ(missing.player.job_id, "gone");

  // The changed source's own job stops and waits again.
  DeliveryState stopped = recheck("other-1", "changed-2", "changed");
  EXPECT_FALSE(stopped.player.job_id);
  EXPECT_EQ(stopped.player.status, "idle");
  EXPECT_FALSE(stopped.play_request);
  EXPECT_FALSE(stopped.paused);
  EXPECT_EQ(stopped.state_revision, revision + 1);
  const Job requeued = job("changed-2");
  EXPECT_EQ(requeued.status, "queued");
  EXPECT_EQ(requeued.wait_reason, storage::db_jobs::kSourceRulesChangedReason);
}

TEST_F(SourcePlaybackTest, ABriefingOfAnotherSourceWhoseMessagesChangedIsStopped) {
  add_job("brief", "briefings", "playing", "briefing");
  add_job("member", "mail-a", "briefing_member");
  auto members = [](storage::sqlite::Connection& c) {
    return c.execute("INSERT INTO briefing_members VALUES('brief','member','e1',0)");
  };
  ASSERT_TRUE(on_db(std::move(members)));
  // "mail-a" has no row, so it takes no summaries: the briefing is stale.
  DeliveryState stopped = recheck(std::nullopt, "brief", "changed");
  EXPECT_FALSE(stopped.player.job_id);
  EXPECT_EQ(stopped.player.status, "idle");
  // The stale briefing was reset by its own check, so it no longer plays.
  EXPECT_NE(job("brief").status, "playing");
}

}  // namespace
}  // namespace vurn::app::core
