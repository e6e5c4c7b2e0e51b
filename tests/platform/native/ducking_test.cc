/*
 * Checks against a real sound server that other programs' streams are lowered and brought back.
 * Ducking returns a token, or 0 when it lowered nothing, and the restore call takes that token.
 * Tokens may overlap: a stream stays low until the last one ends, so the tests read the volume
 * after each step. The second part checks how an output's name is turned into a kind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/audio/pulse.h"
#include "platform/audio/wav.h"
#include "platform/native/audio.h"
#include "support/pulse_streams.h"
#include "support/sound_server.h"

namespace vurn::platform::native {
namespace {

using testing::eventually;
using testing::stream_volume;

// Googletest builds a new fixture for each test, so each gets its own server and no volume carries
// over. A failed ASSERT in SetUp keeps the test body from running.
class Ducking : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()); }
  // The file exists while streams are lowered and is gone after the restore.
  std::string journal() const { return server_.runtime_dir() + "/vurn/ducked-audio.json"; }
  testing::SoundServer server_;
};

TEST_F(Ducking, LowersOtherStreamsToAQuarterAndRestoresThem) {
  auto tone = testing::play_tone(server_);
  ASSERT_TRUE(tone);
  std::int32_t token = vurn_win_duck_other_audio();
  ASSERT_NE(token, 0);
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.25, 0.001);
  EXPECT_TRUE(std::filesystem::exists(journal()));
  vurn_win_restore_other_audio(token);
  EXPECT_NEAR(*stream_volume(tone->pid()), 1.0, 0.001);
  EXPECT_FALSE(std::filesystem::exists(journal()));
  vurn_win_restore_other_audio(token);  // a second restore does nothing
  EXPECT_NEAR(*stream_volume(tone->pid()), 1.0, 0.001);
}

TEST_F(Ducking, AVolumeTheUserChangedIsLeftAlone) {
  auto tone = testing::play_tone(server_);
  ASSERT_TRUE(tone);
  std::int32_t token = vurn_win_duck_other_audio();
  ASSERT_NE(token, 0);
  ASSERT_TRUE(testing::set_stream_volume(tone->pid(), 0.6));
  // The stream is no longer at the 0.25 that ducking set, so the restore must not put it back to
  // 1.0.
  vurn_win_restore_other_audio(token);
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.6, 0.001);
}

TEST_F(Ducking, OverlappingTokensRestoreTheFirstLevelWhenTheLastEnds) {
  auto tone = testing::play_tone(server_, 0.8);
  ASSERT_TRUE(tone);
  std::int32_t first = vurn_win_duck_other_audio();
  std::int32_t second = vurn_win_duck_other_audio();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  // 0.8 / 4 = 0.2; lowering it again for the second token would give 0.05.
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.2, 0.001);  // lowered once, not twice
  vurn_win_restore_other_audio(first);
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.2, 0.001);
  vurn_win_restore_other_audio(second);
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.8, 0.001);
}

TEST_F(Ducking, AStreamMovedBetweenTwoTokensComesBackToTheUsersLevel) {
  auto tone = testing::play_tone(server_, 0.8);
  ASSERT_TRUE(tone);
  std::int32_t first = vurn_win_duck_other_audio();
  ASSERT_TRUE(testing::set_stream_volume(tone->pid(), 0.6));
  std::int32_t second = vurn_win_duck_other_audio();
  // The second call finds 0.6 instead of the 0.2 it left, takes that as the user's new level and
  // lowers it to 0.6 / 4 = 0.15. The final restore then goes to 0.6, not to the first 0.8.
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.15, 0.001);
  vurn_win_restore_other_audio(first);
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.15, 0.001);  // the second token still holds it
  vurn_win_restore_other_audio(second);
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.6, 0.001);
}

TEST_F(Ducking, QuietAndMutedStreamsAreNotLowered) {
  struct Case {
    double volume;
    bool mute;
    double expected;
    bool lowered;
  } cases[] = {{0.1, false, 0.05, true}, {0.05, false, 0.05, false}, {0.8, true, 0.8, false}};
  for (const Case& c : cases) {
    auto tone = testing::play_tone(server_, c.volume);
    ASSERT_TRUE(tone);
    if (c.mute) {
      std::string cmd = "pactl list short sink-inputs | awk '{print $1}' | xargs -r -n1 -I{} pactl set-sink-input-mute {} 1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::int32_t token = vurn_win_duck_other_audio();
    EXPECT_EQ(token != 0, c.lowered) << c.volume;
    EXPECT_NEAR(*stream_volume(tone->pid()), c.expected, 0.001) << c.volume;
    // The token may be 0 here, and restoring it must leave the volume as it was.
    vurn_win_restore_other_audio(token);
    EXPECT_NEAR(*stream_volume(tone->pid()), c.volume, 0.001) << c.volume;
  }
}

TEST_F(Ducking, ThisProcessesOwnStreamsAreNotLowered) {
  auto pulse = audio::PulseConnection::connect("VURN test");
  ASSERT_TRUE(pulse);
  // Five seconds of mono sound, enough to be still playing when the ducking call looks at the
  // streams.
  audio::PcmAudio pcm{22050, 1, std::vector<std::int16_t>(22050 * 5, 1000)};
  auto player = audio::PulsePlayer::open(*pulse, "vurn_null", std::move(pcm), 1.0F);
  ASSERT_TRUE(player);
  (*player)->set_paused(false);
  // Without this wait, a result of 0 could just mean that the stream had not started yet.
  ASSERT_TRUE(eventually([&] { return (*player)->first_write_at().has_value(); }));
  EXPECT_EQ(vurn_win_duck_other_audio(), 0);
  vurn_win_restore_other_audio(0);
}

TEST_F(Ducking, EndpointKindAndMuteOfSinks) {
  std::string load =
      "pactl load-module module-null-sink sink_name=laptop "
      "'sink_properties=\"device.description=Laptop-Speaker device.form_factor=internal\"' >/dev/null";
  ASSERT_EQ(std::system(load.c_str()), 0);
  // The sinks are read from the server's change events.
  ASSERT_TRUE(eventually([] { return vurn_win_output_endpoint_kind("laptop") == 1; }));
  struct Case {
    const char* name;
    // The two calls differ in how they say unknown: -1 from the native one, 2 from the service's.
    int native, service;
  } cases[] = {
      {" default\t", -1, 2},   // the default sink vurn_null: a null sink says nothing
      {"", -1, 2},
      {"laptop", 1, 1},        // by sink name
      {"Laptop-Speaker", 1, 1},
      {"Laptop", 1, 1},        // contained in the description
      {"Default", -1, 2},      // a name, not the default
      {"missing", -1, 2},
      {"\xff", -1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vurn_win_output_endpoint_kind(c.name), c.native) << c.name;
    EXPECT_EQ(output_device_kind(c.name), c.service) << c.name;
  }
  EXPECT_EQ(vurn_win_output_endpoint_kind(nullptr), -1);
  // The explicit length keeps the NUL and the x in the string. Cut at the NUL, it would read
  // "laptop" and give 1.
  EXPECT_EQ(output_device_kind(std::string("laptop\0x", 8)), 2);

  EXPECT_EQ(default_output_muted(), 0);
  ASSERT_EQ(std::system("pactl set-sink-mute vurn_null 1"), 0);
  EXPECT_TRUE(eventually([] { return default_output_muted() == 1; }));
}

}  // namespace
}  // namespace vurn::platform::native
