/*
 * Sends playback requests by name through the release action table and checks both the answer and
 * the job row left behind. The tests seed jobs with the fixture's helpers, dispatch one or more
 * actions, then read the job back by its id. Failures are compared by message text, so a change to
 * a text shows up here as well as a change in behaviour.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/playback/job_actions.h"
#include "app/playback/playback_fixture.h"
#include "app/playback/player_actions.h"
#include "app/router/release_table.h"
#include "domain/json/record.h"
#include "domain/model/job.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;

class PlaybackHandlersTest : public playback::testing::PlaybackTest {
 protected:
  // The third member is the request context, null here, so these calls name no connection. `call`
  // is a local, which works because `run` hands back the finished answer before it goes out of
  // scope.
  router::ActionResult dispatch(const std::string& name, json::Value params) {
    router::ActionCall call{core_.get(), &core_->db, nullptr};
    return run(table_.dispatch(call, name, std::move(params)));
  }
  static json::Value object(std::initializer_list<std::pair<const std::string, json::Value>> members) {
    return json::Value(json::Object(members));
  }
  router::ActionTable table_ = router::release_action_table();
};

TEST_F(PlaybackHandlersTest, TheFiveActionsAreServed) {
  for (const char* name : {"job_action", "player_action", "submit_speech", "submit_sample", "check_and_speak"}) {
    EXPECT_TRUE(table_.has(name)) << name;
  }
}

TEST_F(PlaybackHandlersTest, TypedTextBecomesASpeakJob) {
  auto answer = dispatch("submit_speech", object({{"text", json::Value("你好")}}));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  auto job = json::from_value<domain::model::Job>(*answer);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->kind, "speak");
  EXPECT_EQ(job->source_id, "local-ui");
  EXPECT_EQ(job->text, "你好");
  // Looking the job up by the answered id shows that it was stored and not merely built for the
  // answer.
  EXPECT_EQ(stored(job->id).status, "queued");
}

TEST_F(PlaybackHandlersTest, TheSampleIsRecorded) {
  auto answer = dispatch("submit_sample", object({{"text", json::Value("sample")}}));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  auto job = json::from_value<domain::model::Job>(*answer);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key='sample_job_id' AND value='" + job->id + "'"), 1);
}

TEST_F(PlaybackHandlersTest, FailuresComeBackAsTheirTexts) {
  auto pause = dispatch("player_action", object({{"action", json::Value("Pause")}}));
  ASSERT_FALSE(pause.has_value());
  EXPECT_EQ(pause.error().message(), playback::kUnknownPlayerActionText);
  store(job("a"));
  // The lower-case "skip" below succeeds on the same job, so this refusal comes from the action
  // name and not from the id.
  auto unknown = dispatch("job_action", object({{"id", json::Value("a")}, {"action", json::Value("PLAY")}}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), playback::kUnknownJobActionText);
  auto skip = dispatch("job_action", object({{"id", json::Value("a")}, {"action", json::Value("skip")}}));
  ASSERT_TRUE(skip.has_value()) << skip.error().message();
  EXPECT_TRUE(skip->is_null());
  EXPECT_EQ(stored("a").status, "skipped");
}

TEST_F(PlaybackHandlersTest, ALockedHistoryStopsJobActionsButNotThePlayer) {
  store(job("a"));
  make_current("a");
  with_state([](core::DeliveryState& s) {
    s.history_lock.password = "$argon2id$stored";
    s.history_lock.locked = true;
    return 0;
  });
  auto skip = dispatch("job_action", object({{"id", json::Value("a")}, {"action", json::Value("skip")}}));
  ASSERT_FALSE(skip.has_value());
  EXPECT_EQ(skip.error().message(), "请先解锁历史消息");
  // The refusal must come before the job is touched, so the row keeps its status.
  EXPECT_EQ(stored("a").status, "queued");
  // The lock is still on. Stopping reaches job "a" because `make_current` put it in the player.
  auto stop = dispatch("player_action", object({{"action", json::Value("stop")}}));
  ASSERT_TRUE(stop.has_value()) << stop.error().message();
  EXPECT_EQ(stored("a").status, "interrupted");
}

}  // namespace
}  // namespace vurn::app::actions
