#include "app/scheduler/active_playback.h"

#include <gtest/gtest.h>

#include "app/playback/fake_audio_output.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/app_core.h"
#include "app/playback/playback_fixture.h"
#include "platform/audio/wav.h"
#include "storage/stores/meta/values.h"

namespace vurn::app::scheduler {
namespace {

using domain::model::Job;
using playback::silence_wav;

class ActivePlaybackTest : public playback::testing::PlaybackTest {
 protected:
  // A job of `parts` speech parts on the player, its part `index` loaded.
  Job playing(const std::string& id, std::size_t parts = 1, std::uint64_t index = 0) {
    Job j = job(id, "playing");
    j.speech.key = "plan-" + id;
    for (std::size_t i = 0; i < parts; ++i) j.speech.parts.push_back({"片段" + std::to_string(i), "k" + std::to_string(i)});
    j.speech.next = index;
    store(j);
    put_on_player(j, index);
    with_state([&](core::DeliveryState& s) {
      s.play_request = id;
      s.released_jobs.insert(id);
      return 0;
    });
    return j;
  }
  // What the speech start does for the stored job's part `index`.
  void put_on_player(Job j, std::uint64_t index) {
    j.status = "playing";
    j.wait_reason.reset();
    store(j);
    EXPECT_TRUE(core().audio.play_bytes(silence_wav(200), std::nullopt, 1.0F));
    EXPECT_TRUE(core().audio.play(false));
    with_state([&](core::DeliveryState& s) {
      s.player.job_id = j.id;
      s.player.status = "playing";
      s.active_run = core::ActiveRun{j.speech.key, index};
      return 0;
    });
  }
  Result<void> pass(const std::string& id, bool locked = false) {
    auto settings = run(core().settings.copy());
    EXPECT_TRUE(settings.has_value());
    const auto revision = with_state([](core::DeliveryState& s) { return s.state_revision; });
    return run(deliver_active_job(core(), id, *settings, revision, context(locked)));
  }
  void part_ends() { sound_->with([](auto& s) { s.sound_left = false; return 0; }); }
  std::optional<std::string> meta(const std::string& key) {
    return on_db([key](storage::sqlite::Connection& c) { return storage::db::read_meta(c, key); }).value_or("<error>");
  }
};

TEST_F(ActivePlaybackTest, AJobOfAMissingOrDisabledSourceIsHeldAndTheBacklogMarked) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted);
    Job j = playing(deleted ? "orphan" : "disabled-source");
    j.source_id = deleted ? "gone" : "off";
    store(j);
    if (!deleted) {
      domain::model::Source off;
      off.id = "off";
      off.name = "关";
      off.kind = "local";
      off.enabled = false;
      ASSERT_TRUE(on_db([text = domain::json::to_text(off)](storage::sqlite::Connection& c) {
        return c.execute("INSERT OR REPLACE INTO sources(id,data) VALUES('off',?1)", text);
      }));
    }
    ASSERT_EQ(error_of(pass(j.id)), "<ok>");
    EXPECT_EQ(stored(j.id).status, "queued");
    EXPECT_EQ(stored(j.id).wait_reason, kSourceDisabledReason);
    with_state([](core::DeliveryState& s) {
      EXPECT_FALSE(s.player.job_id.has_value());
      EXPECT_EQ(s.player.status, "idle");
      return 0;
    });
    EXPECT_EQ(meta("backlog_pending"), "true");
  }
}

TEST_F(ActivePlaybackTest, APausedPlayerStaysPausedWhileLockedAndResumesAfterUnlock) {
  Job j = playing("paused");
  ASSERT_TRUE(core().audio.stop());
  store([&] { Job p = j; p.status = "paused"; return p; }());
  with_state([](core::DeliveryState& s) { s.player.status = "paused"; return 0; });

  for (int i = 0; i < 2; ++i) ASSERT_EQ(error_of(pass(j.id, /*locked=*/true)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "paused");
  EXPECT_FALSE(sound_->with([](auto& s) { return s.playing_player.has_value(); }));

  ASSERT_EQ(error_of(pass(j.id, /*locked=*/false)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "playing");
  EXPECT_TRUE(sound_->with([](auto& s) { return s.playing_player.has_value(); }));
  with_state([](core::DeliveryState& s) { EXPECT_EQ(s.player.status, "playing"); return 0; });
}

TEST_F(ActivePlaybackTest, AManualPauseStopsTheAudioAndPausesTheJob) {
  Job j = playing("manual");
  with_state([](core::DeliveryState& s) { s.paused = true; return 0; });
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "paused");
  EXPECT_FALSE(sound_->with([](auto& s) { return s.playing_player.has_value(); }));
  with_state([](core::DeliveryState& s) { EXPECT_EQ(s.player.status, "paused"); return 0; });
}

TEST_F(ActivePlaybackTest, AJobExpiresAtItsExactMillisecond) {
  constexpr std::int64_t kThen = 1'700'000'000'000;  // in the past, so the store agrees
  for (const std::int64_t expires : {kThen + 1, kThen}) {
    Job j = playing("expiring-" + std::to_string(expires - kThen));
    j.expires_at = expires;
    store(j);
    auto settings = run(core().settings.copy());
    ASSERT_TRUE(settings.has_value());
    playback::ActionContext at_then = context();
    at_then.now_ms = [] { return kThen; };
    ASSERT_EQ(error_of(run(deliver_active_job(core(), j.id, *settings, 0, at_then))), "<ok>");
    EXPECT_EQ(stored(j.id).status, expires == kThen ? "expired" : "playing");
    with_state([&](core::DeliveryState& s) {
      EXPECT_EQ(s.player.job_id.has_value(), expires != kThen);
      return 0;
    });
  }
}

TEST_F(ActivePlaybackTest, APartStillPlayingChangesNothing) {
  Job j = playing("speaking");
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "playing");
  with_state([&](core::DeliveryState& s) {
    EXPECT_EQ(s.player.job_id, j.id);
    EXPECT_TRUE(s.active_run.has_value());
    EXPECT_TRUE(s.last_output.has_value() && !s.last_output->finished);
    return 0;
  });
}

TEST_F(ActivePlaybackTest, APartEndQueuesTheNextPartAndTheLastOneCompletesTheJob) {
  Job j = playing("two-parts", 2, 0);
  part_ends();
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  Job after = stored(j.id);
  EXPECT_EQ(after.status, "queued");
  EXPECT_EQ(after.wait_reason, "等待下一语音片段");
  EXPECT_EQ(after.speech.next, 1U);
  with_state([&](core::DeliveryState& s) {
    EXPECT_FALSE(s.player.job_id.has_value());
    EXPECT_EQ(s.play_request, j.id);  // kept until the job is complete
    return 0;
  });

  sound_->with([](auto& s) { s.sound_left = true; return 0; });
  put_on_player(stored(j.id), 1);
  part_ends();
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  after = stored(j.id);
  EXPECT_EQ(after.status, "completed");
  EXPECT_EQ(after.delivery_mode, "audio");
  EXPECT_EQ(after.speech.next, 2U);
  with_state([&](core::DeliveryState& s) {
    EXPECT_FALSE(s.play_request.has_value());
    EXPECT_FALSE(s.released_jobs.contains(j.id));
    EXPECT_FALSE(s.active_run.has_value());
    return 0;
  });
}

TEST_F(ActivePlaybackTest, AJobWhoseSpeechIsNotOnTheOutputIsNotCompletedByTheOutputsEnd) {
  for (const char* status : {"failed", "queued", "synthesizing", "interrupted"}) {
    SCOPED_TRACE(status);
    Job j = playing(std::string("elsewhere-") + status);
    part_ends();
    j.status = status;
    store(j);
    ASSERT_EQ(error_of(pass(j.id)), "<ok>");
    const Job after = stored(j.id);
    EXPECT_EQ(after.status, status);
    EXPECT_EQ(after.speech.next, 0U);
    EXPECT_EQ(after.delivery_mode, std::nullopt);
    with_state([](core::DeliveryState& s) {
      EXPECT_FALSE(s.player.job_id.has_value());
      return 0;
    });
  }
}

TEST_F(ActivePlaybackTest, APartEndAfterTheUserMovedOnWritesNothing) {
  Job j = playing("old");
  part_ends();
  with_state([](core::DeliveryState& s) { s.player.job_id = "newer"; return 0; });
  ASSERT_EQ(error_of(pass(j.id)), "<ok>");
  EXPECT_EQ(stored(j.id).status, "playing");
  EXPECT_EQ(stored(j.id).speech.next, 0U);
  with_state([](core::DeliveryState& s) { EXPECT_EQ(s.player.job_id, "newer"); return 0; });
}

TEST_F(ActivePlaybackTest, AnInterruptionIsResumableOnlyWhenLockedOrMuted) {
  struct Case {
    const char* name;
    bool session_locked;
    bool muted;
    const char* status;
    std::optional<std::string> wait;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"unlocked", false, false, "failed", std::nullopt, "Audio worker is unavailable"},
      {"locked", true, false, "queued", "播放已中断，等待恢复", std::nullopt},
      {"muted", false, true, "queued", "播放已中断，等待恢复", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job j = playing(std::string("interrupted-") + c.name);
    const auto revision = with_state([&](core::DeliveryState& s) {
      s.muted = c.muted;
      return s.state_revision;
    });
    ASSERT_EQ(error_of(run(interrupt_current_item("Audio worker is unavailable", core(), j.id, revision,
                                                  context(c.session_locked)))),
              "<ok>");
    Job after = stored(j.id);
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.wait_reason, c.wait);
    EXPECT_EQ(after.error, c.error);
    with_state([&](core::DeliveryState& s) {
      EXPECT_EQ(s.state_revision, revision + 1);
      EXPECT_FALSE(s.player.job_id.has_value());
      EXPECT_FALSE(s.play_request.has_value());
      s.muted = false;
      return 0;
    });
  }
}

TEST_F(ActivePlaybackTest, AnInterruptionLeavesANewerItemAndAnEndedJobAlone) {
  Job j = playing("current");
  const auto revision = with_state([](core::DeliveryState& s) { return s.state_revision; });
  ASSERT_EQ(error_of(run(interrupt_current_item("boom", core(), j.id, revision + 1, context()))), "<ok>");
  EXPECT_EQ(stored(j.id).status, "playing");

  Job cancelled = j;
  cancelled.status = "cancelled";
  store(cancelled);
  ASSERT_EQ(error_of(run(interrupt_current_item("boom", core(), j.id, revision, context()))), "<ok>");
  EXPECT_EQ(stored(j.id).status, "cancelled");
  EXPECT_FALSE(stored(j.id).error.has_value());
}

TEST_F(ActivePlaybackTest, TheWaitTextChangesOnlyWaitingJobs) {
  store(job("waiting", "queued"));
  store(job("spoken", "completed"));
  run(store_job_change(core(), "waiting", std::string("等一下")));
  run(store_job_change(core(), "spoken", std::string("等一下")));
  EXPECT_EQ(stored("waiting").wait_reason, "等一下");
  EXPECT_FALSE(stored("spoken").wait_reason.has_value());
  run(store_job_change(core(), "waiting", std::nullopt));
  EXPECT_FALSE(stored("waiting").wait_reason.has_value());

  run(store_delivery_update(core(), "waiting", "没有可播报文本"));
  EXPECT_EQ(stored("waiting").status, "failed");
  EXPECT_EQ(stored("waiting").error, "没有可播报文本");
}

}  // namespace
}  // namespace vurn::app::scheduler
