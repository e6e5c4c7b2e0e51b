/*
 * Runs an AudioWorker against a FakeOutput whose devices, errors and counters sit in one shared
 * FakeSoundSystem. A test sets the fake up, calls the worker and compares the error text, the
 * recorded counters and the reported PlaybackStatus. Playback takes two steps: play_bytes prepares
 * a paused player, then play starts it. Stopping keeps that player, while cancelling drops it. The
 * worker's thread touches the fake too, so tests read and change it through with(), which holds
 * its mutex.
 */
#include "app/playback/audio_worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "app/playback/fake_audio_output.h"
#include "platform/audio/wav.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace vurn::app::playback {
namespace {

using testing::eventually;

class AudioWorkerTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so sound_ and time_ already exist here. The
  // factory captures its own shared_ptr copy, which keeps the fake alive for as long as the
  // factory or an output made by it does. A fatal gtest assertion cannot be used in a constructor,
  // hence the abort.
  AudioWorkerTest() {
    auto started = start_audio_worker([s = sound_] { return std::make_unique<FakeOutput>(s); }, time_);
    if (!started) std::abort();
    worker_.emplace(std::move(*started));
  }
  // Turns success into "ok", so one string comparison checks both outcomes and a mismatch prints
  // the actual error.
  std::string error_of(const Result<void>& r) { return r ? "ok" : r.error().message(); }

  std::shared_ptr<FakeSoundSystem> sound_ = std::make_shared<FakeSoundSystem>();
  // The worker's device checks are timed by this clock.
  std::shared_ptr<testing::TestClock> time_ = std::make_shared<testing::TestClock>();
  // Optional because it is filled in the constructor body, and because one test resets it to give
  // up the fixture's handle.
  std::optional<AudioWorker> worker_;
};

TEST_F(AudioWorkerTest, RefusesBadSizesAndVolumesBeforeSending) {
  const std::string size_text = "Audio must contain between 1 byte and 20 MB";
  const std::string volume_text = "Volume must be between 0 and 1";
  EXPECT_EQ(error_of(worker_->play_bytes("", std::nullopt, 1)), size_text);
  // The x bytes are not audio either, yet the size text is expected: the length is judged before
  // the content.
  EXPECT_EQ(error_of(worker_->play_bytes(std::string(kMaxAudioBytes + 1, 'x'), std::nullopt, 1)), size_text);
  // NaN compares false against both bounds, so a check written as "below 0 or above 1" would let
  // it through.
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.01F, 1.01F}) {
    EXPECT_EQ(error_of(worker_->play_bytes(silence_wav(100), std::nullopt, v)), volume_text) << v;
  }
  EXPECT_EQ(sound_->with([](auto& s) { return s.opened.size(); }), 0u);
  // Both ends of the range are allowed, 0 included; silence by volume is not an error.
  for (float v : {0.0F, 1.0F}) EXPECT_EQ(error_of(worker_->play_bytes(silence_wav(100), std::nullopt, v)), "ok");
  std::string largest = silence_wav(100);
  largest.resize(kMaxAudioBytes, '\0');  // a longer data chunk than declared: still WAV
  EXPECT_EQ(error_of(worker_->play_bytes(largest, std::nullopt, 1)), "ok");
}

// No device, an empty name and "default" select the system default. Other names must match
// exactly, including case, so "Default" is just an unknown device. An empty opened field means
// that no stream may be opened.
TEST_F(AudioWorkerTest, ChoosesTheDeviceByExactName) {
  struct Case {
    std::optional<std::string> device;
    std::string result;
    std::string opened;
  } cases[] = {
      {std::nullopt, "ok", "Speakers"},
      {"", "ok", "Speakers"},
      {"default", "ok", "Speakers"},
      {"Headphones", "ok", "Headphones"},
      {"headphones", "Selected audio device is unavailable: headphones", ""},
      {"Default", "Selected audio device is unavailable: Default", ""},
  };
  for (const Case& c : cases) {
    // The list grows with each stream; without clearing it, a refused case would see the device
    // opened by an earlier one.
    sound_->with([](auto& s) { s.opened.clear(); });
    EXPECT_EQ(error_of(worker_->play_bytes(silence_wav(100), c.device, 1)), c.result);
    auto opened = sound_->with([](auto& s) { return s.opened; });
    EXPECT_EQ(opened.empty() ? "" : opened.back(), c.opened);
  }
}

TEST_F(AudioWorkerTest, PreparationFailuresKeepNothing) {
  struct Case {
    // A plain function pointer is enough because the setup lambdas capture nothing.
    void (*setup)(FakeSoundSystem&);
    std::string audio;
    // The first two cases differ in which optional is empty: the outer one means there is no
    // default device, the inner one that the device exists but has no name.
    std::string result;
  } cases[] = {
      {[](FakeSoundSystem& s) { s.default_device = std::nullopt; }, silence_wav(10), "No output audio device is available"},
      {[](FakeSoundSystem& s) { s.default_device = std::optional<std::string>(); }, silence_wav(10),
       "Could not identify the selected audio output"},
      {[](FakeSoundSystem& s) { s.list_error = "Connection refused"; }, silence_wav(10), "Connection refused"},
      {[](FakeSoundSystem&) {}, "not audio at all", "Speech provider returned invalid MP3 or WAV audio"},
      {[](FakeSoundSystem& s) { s.stream_error = "busy"; }, silence_wav(10), "Could not open audio output: busy"},
      {[](FakeSoundSystem& s) { s.player_error = "bad format"; }, silence_wav(10), "Could not create audio player: bad format"},
  };
  for (const Case& c : cases) {
    // Restores the settings but not the counters, so a player leaked by one case would still be
    // counted in the later ones.
    sound_->reset();
    sound_->with([&](auto& s) { c.setup(s); });
    EXPECT_EQ(error_of(worker_->play_bytes(c.audio, std::nullopt, 1)), c.result);
    EXPECT_EQ(sound_->with([](auto& s) { return s.players_alive; }), 0) << c.result;
    auto status = worker_->check_output();
    ASSERT_TRUE(status);
    // A default PlaybackStatus shows that a failed preparation leaves no half-made playback to
    // report.
    EXPECT_EQ(*status, PlaybackStatus{});
  }
}

TEST_F(AudioWorkerTest, CancelThroughRevokesThePreparedAudio) {
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(100), std::nullopt, 1)), "ok");
  ASSERT_EQ(error_of(worker_->cancel_through()), "ok");
  EXPECT_EQ(error_of(worker_->play(false)),
            "Prepared audio is missing or its playback authorization was revoked");
  // The player is destroyed, not just left paused.
  EXPECT_EQ(sound_->with([](auto& s) { return s.players_alive; }), 0);
}

TEST_F(AudioWorkerTest, ASecondPreparationReplacesTheFirst) {
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(100), std::nullopt, 1)), "ok");
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(200), std::nullopt, 1)), "ok");
  EXPECT_EQ(sound_->with([](auto& s) { return s.players_alive; }), 1);
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  // Players are numbered from 1 as they are made, so 2 is the one from the second preparation.
  EXPECT_EQ(sound_->with([](auto& s) { return s.playing_player; }), 2);
  auto status = worker_->check_output();
  ASSERT_TRUE(status);
  // silence_wav(200) holds 8 * 200 * 2 = 3200 bytes, which is 1600 two-byte samples at 8000 per
  // second, so 200 ms. The first audio would give 100.
  EXPECT_EQ(status->duration_ms, 200u);
  EXPECT_TRUE(status->playing);
}

TEST_F(AudioWorkerTest, MutedRefusesAtOnceAndCancels) {
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(100), std::nullopt, 1)), "ok");
  worker_->set_muted(true);
  EXPECT_EQ(error_of(worker_->play(false)), "Audio playback is muted");
  EXPECT_EQ(error_of(worker_->play_bytes(silence_wav(100), std::nullopt, 1)), "Audio playback is muted");
  // set_muted gives no answer that marks the cancellation as done, so the test polls until the
  // player is gone.
  EXPECT_TRUE(eventually([&] { return sound_->with([](auto& s) { return s.players_alive == 0; }); }));
  EXPECT_EQ(sound_->with([](auto& s) { return s.opened.size(); }), 1u);  // nothing more reached the thread
  worker_->set_muted(false);
  // Unmuting does not bring the cancelled audio back; it has to be prepared again before play
  // succeeds.
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(100), std::nullopt, 1)), "ok");
  EXPECT_EQ(error_of(worker_->play(false)), "ok");
}

TEST_F(AudioWorkerTest, StopPausesAndBringsOtherSoundBack) {
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(1000), std::nullopt, 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(true)), "ok");
  // The pair is ducks, then restores. The fake counts a restore only for a non-zero token, which
  // its default of 7 satisfies.
  EXPECT_EQ(sound_->with([](auto& s) { return std::pair(s.ducks, s.restores); }), std::pair(1, 0));
  ASSERT_EQ(error_of(worker_->stop()), "ok");
  EXPECT_EQ(sound_->with([](auto& s) { return s.restores; }), 1);
  auto paused = worker_->check_output();
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->paused);
  EXPECT_FALSE(paused->playing);
  ASSERT_EQ(error_of(worker_->play(true)), "ok");  // resumes the same playback
  // Pausing had cleared playing_player, so the 1 shows the first player unpaused again, and the
  // second duck shows that resuming lowers other sound anew.
  EXPECT_EQ(sound_->with([](auto& s) { return std::pair(s.ducks, s.playing_player); }), std::pair(2, std::optional<int>(1)));
}

TEST_F(AudioWorkerTest, OtherSoundComesBackWhenPlaybackEnds) {
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(1000), std::nullopt, 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(true)), "ok");
  // Changing the flag calls none of the waiting played_out callbacks, unlike end_sound(), so the
  // end shows only when the player is asked again.
  sound_->with([](auto& s) { s.sound_left = false; });
  EXPECT_TRUE(eventually([&] { return sound_->with([](auto& s) { return s.restores == 1; }); },
                         std::chrono::milliseconds(500)));
  auto status = worker_->check_output();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->finished);
  // Finished is a state of its own: the playback is still reported, but as neither playing nor
  // paused.
  EXPECT_FALSE(status->playing || status->paused);
}

TEST_F(AudioWorkerTest, AnIdleWorkerReportsNothing) {
  auto status = worker_->check_output();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, PlaybackStatus{});
  EXPECT_EQ(error_of(worker_->stop()), "ok");
  EXPECT_EQ(error_of(worker_->cancel_through()), "ok");
  // There is no result to compare; the call only has to return with nothing prepared.
  worker_->interrupt();
}

TEST_F(AudioWorkerTest, ALateAnswerCannotStartOutdatedAudio) {
  // This is a real sleep on the worker's thread, not TestClock time, so the test takes several
  // seconds. The fake releases its mutex before sleeping, which lets the test change the delay
  // meanwhile.
  sound_->with([](auto& s) { s.open_delay = std::chrono::milliseconds(5500); });
  EXPECT_EQ(error_of(worker_->play_bytes(silence_wav(100), std::nullopt, 1)), "Audio worker did not respond");
  sound_->with([](auto& s) { s.open_delay = std::chrono::milliseconds(0); });
  // The thread finishes preparing, finds nobody waiting and drops the playback.
  EXPECT_EQ(error_of(worker_->play(false)),
            "Prepared audio is missing or its playback authorization was revoked");
  EXPECT_EQ(sound_->with([](auto& s) { return s.players_alive; }), 0);
}

TEST_F(AudioWorkerTest, TheThreadIsNamed) {
  ASSERT_TRUE(worker_->check_output());  // the thread is running
  bool found = false;
  // On Linux this directory has one entry per thread, and each comm file holds the thread's name
  // followed by a newline.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    found = found || testing::read_file(task.path() / "comm") == "vurn-audio\n";
  }
  EXPECT_TRUE(found);
}

TEST_F(AudioWorkerTest, DroppingEveryHandleEndsTheThreadAndRestores) {
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(1000), std::nullopt, 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(true)), "ok");
  AudioWorker clone = *worker_;
  worker_.reset();
  EXPECT_EQ(error_of(clone.stop()), "ok");  // a clone still reaches the thread
  ASSERT_EQ(error_of(clone.play(true)), "ok");
  { AudioWorker gone = std::move(clone); }
  EXPECT_TRUE(eventually([&] {
    // The stop above gave the first restore; the second can only come from the playback that was
    // still running when the last handle went.
    return sound_->with([](auto& s) { return s.restores == 2 && s.players_alive == 0; });
  }));
}

// The device check runs at most every 2 s, so each case moves the clock on
// that far.
class DeviceCheck : public AudioWorkerTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeviceCheck, AGoneDeviceEndsThePlayback) {
  ASSERT_EQ(error_of(worker_->play_bytes(silence_wav(5000), "Headphones", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  // The clock stops 1 ms short of the 2 s interval. The devices change after the next status call,
  // and the final 1 ms makes the check due.
  time_->advance(std::chrono::milliseconds(1999));
  ASSERT_TRUE(worker_->check_output());  // before 2 s: no check
  std::string expected;
  sound_->with([&](auto& s) {
    switch (GetParam()) {
      case 0:
        s.devices = {std::string("Speakers")};
        expected = "device_disconnected: Selected audio output is no longer available: Headphones";
        break;
      case 1:
        // An unnamed entry might be the missing Headphones, so the result is a failed check rather
        // than a disconnection.
        s.devices = {std::string("Speakers"), std::nullopt};
        expected = "device_check_failed: Could not verify the selected audio output";
        break;
      default:
        s.list_error = "gone";
        expected = "device_check_failed: Could not enumerate audio outputs";
    }
  });
  time_->advance(std::chrono::milliseconds(1));
  auto failed = worker_->check_output();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), expected);
  // The failure is reported once. After that the worker is idle, and the audio must be prepared
  // again.
  auto idle = worker_->check_output();
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, PlaybackStatus{});
  EXPECT_EQ(error_of(worker_->play(false)),
            "Prepared audio is missing or its playback authorization was revoked");
}

INSTANTIATE_TEST_SUITE_P(Each, DeviceCheck, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace vurn::app::playback
