/*
 * Runs player commands, and the calls that end or forget a playback, against a real core and
 * checks that two records stay in step: the job rows in the database and the delivery state in
 * memory. Each test prepares rows and state first, the state under its mutex through with_state,
 * then runs one call to its end and reads back what it changed. Ending the current item raises the
 * state's generation by one, whereas pausing leaves it alone, so the tests compare that number as
 * well.
 */
#include "app/playback/player_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "app/playback/job_store_calls.h"
#include "app/playback/playback_fixture.h"

namespace vurn::app::playback {
namespace {

using testing::PlaybackTest;

// Names are matched as a whole: a capital letter, a trailing space and an empty name are refused
// like an unknown word. The item set here has no job row, so the check rests on the delivery state
// alone.
TEST_F(PlaybackTest, UnknownPlayerActionsChangeNothing) {
  make_current("j1");
  for (const char* action : {"Pause", "pause ", "", "STOP", "next"}) {
    EXPECT_EQ(error_of(run(run_player_action(core(), action))), kUnknownPlayerActionText) << action;
  }
  with_state([](core::DeliveryState& s) {
    EXPECT_EQ(s.player.job_id, "j1");
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(s.generation, 0U);
    return 0;
  });
}

TEST_F(PlaybackTest, SkipAndStopEndTheCurrentJobAndDropTheItem) {
  struct Case {
    const char* action;
    const char* status;
  };
  // Both cases run on one core, so the generation carries over: skip takes it from 0 to 1, then
  // stop from 1 to 2. That is why the test compares with the value read before the action.
  for (const Case c : {Case{"skip", "skipped"}, Case{"stop", "interrupted"}}) {
    SCOPED_TRACE(c.action);
    auto playing = job(std::string("current-") + c.action, "playing");
    playing.wait_reason = "speaking";
    store(playing);
    make_current(playing.id);
    // A pause and a play request are planted first, so that their absence afterwards shows the
    // action cleared them.
    const auto before = with_state([](core::DeliveryState& s) {
      s.paused = true;
      s.play_request = "asked";
      return s.generation;
    });

    ASSERT_EQ(error_of(run(run_player_action(core(), c.action))), "<ok>");
    const auto after = stored(playing.id);
    EXPECT_EQ(after.status, c.status);
    EXPECT_FALSE(after.wait_reason.has_value());
    with_state([&](core::DeliveryState& s) {
      EXPECT_EQ(s.generation, before + 1);
      EXPECT_EQ(s.player, domain::model::PlayerState::idle());
      EXPECT_FALSE(s.play_request.has_value());
      EXPECT_FALSE(s.paused);
      return 0;
    });
  }
}

TEST_F(PlaybackTest, StopWithOnlyACaptionEndsTheCaptionJob) {
  store(job("shown", "playing"));
  store(job("held", "paused"));
  with_state([](core::DeliveryState& s) {
    s.caption_job = "shown";
    s.paused_job = "held";
    return 0;
  });
  // The player has no current item here, so stop falls back to the caption job. The held job is
  // dropped from the state, but its row stays paused.
  ASSERT_EQ(error_of(run(run_player_action(core(), "stop"))), "<ok>");
  EXPECT_EQ(stored("shown").status, "interrupted");
  EXPECT_EQ(stored("held").status, "paused");
  with_state([](core::DeliveryState& s) {
    EXPECT_FALSE(s.caption_job.has_value());
    EXPECT_FALSE(s.paused_job.has_value());
    return 0;
  });
}

TEST_F(PlaybackTest, PauseHoldsTheJobAndResumeQueuesTheHeldOne) {
  store(job("current", "playing"));
  store(job("captioned", "playing"));
  make_current("current");
  with_state([](core::DeliveryState& s) {
    s.caption_job = "captioned";
    return 0;
  });
  for (int round = 0; round < 2; ++round) {  // a second pause stores the pause again
    ASSERT_EQ(error_of(run(run_player_action(core(), "pause"))), "<ok>");
    const auto paused = stored("current");
    EXPECT_EQ(paused.status, "paused");
    EXPECT_EQ(paused.wait_reason, job_store::kManualPauseReason);
  }
  // The first pause moves the captioned job from caption_job to paused_job; the second finds no
  // caption and must not lose the held one.
  EXPECT_EQ(stored("captioned").status, "paused");
  with_state([](core::DeliveryState& s) {
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(s.player.status, "paused");
    EXPECT_EQ(s.player.job_id, "current");
    EXPECT_EQ(s.paused_job, "captioned");
    EXPECT_FALSE(s.caption_job.has_value());
    EXPECT_EQ(s.generation, 0U);
    return 0;
  });

  ASSERT_EQ(error_of(run(run_player_action(core(), "resume"))), "<ok>");
  EXPECT_EQ(stored("captioned").status, "queued");
  EXPECT_EQ(stored("current").status, "paused");  // the delivery worker resumes its own item
  with_state([](core::DeliveryState& s) {
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(s.paused_job.has_value());
    return 0;
  });
}

TEST_F(PlaybackTest, FinishPlaybackRequeuesAndKeepsAUserPause) {
  store(job("current", "playing"));
  make_current("current");
  with_state([](core::DeliveryState& s) {
    s.paused = true;
    s.play_request = "asked";
    s.caption_job = "current";
    return 0;
  });
  // The text passed in becomes the wait reason of the requeued row. Because the user's pause is
  // on, the pause and the play request both outlive the call.
  ASSERT_EQ(error_of(run(finish_playback(core(), "会话已锁定"))), "<ok>");
  const auto after = stored("current");
  EXPECT_EQ(after.status, "queued");
  EXPECT_EQ(after.wait_reason, "会话已锁定");
  with_state([](core::DeliveryState& s) {
    EXPECT_EQ(s.play_request, "asked");
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(s.player, domain::model::PlayerState::idle());
    EXPECT_FALSE(s.caption_job.has_value());
    EXPECT_EQ(s.generation, 1U);
    s.paused = false;
    return 0;
  });
  // With the pause lifted, a second call drops the play request even though the player is already
  // idle.
  ASSERT_EQ(error_of(run(finish_playback(core(), "again"))), "<ok>");
  with_state([](core::DeliveryState& s) {
    EXPECT_FALSE(s.play_request.has_value());
    return 0;
  });
}

TEST_F(PlaybackTest, ResetForgetsOnlyTheNamedJob) {
  with_state([](core::DeliveryState& s) {
    s.player.job_id = "a";
    s.play_request = "b";
    s.caption_job = "b";
    s.paused_job = "b";
    s.paused = true;
    return 0;
  });
  ASSERT_EQ(error_of(run(reset_player(core(), "b"))), "<ok>");
  with_state([](core::DeliveryState& s) {
    EXPECT_EQ(s.player.job_id, "a");
    EXPECT_EQ(s.play_request, "b");  // only a current item's request goes with it
    EXPECT_FALSE(s.caption_job.has_value());
    EXPECT_FALSE(s.paused_job.has_value());
    EXPECT_TRUE(s.paused);
    return 0;
  });
  // The generation ends at 1 after two resets, so only one of them counted as ending an item.
  ASSERT_EQ(error_of(run(reset_player(core(), "a"))), "<ok>");
  with_state([](core::DeliveryState& s) {
    EXPECT_EQ(s.player, domain::model::PlayerState::idle());
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(s.generation, 1U);
    return 0;
  });
}

}  // namespace
}  // namespace vurn::app::playback
