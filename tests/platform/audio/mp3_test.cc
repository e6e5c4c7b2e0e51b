/*
 * Encodes a generated tone with the external tools sox and lame and checks that the decoder
 * returns about the same length at the expected rate. Input too short to decode must be refused.
 */
#include "platform/audio/mp3.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/audio/pcm_audio.h"
#include "support/temp_dir.h"

namespace vurn::platform::audio {
namespace {

// An MP3 made by the real encoder from a half-second tone.
std::string encoded_tone(const testing::TempDir& dir, const std::string& lame_options) {
  std::string wav = dir / "tone.wav", mp3 = dir / "tone.mp3";
  std::string command = "sox -q -n -r 24000 -c 1 -b 16 " + wav + " synth 0.5 sine 440 && lame --quiet " +
                        lame_options + " " + wav + " " + mp3;
  // Empty text signals that a tool failed or is missing; callers assert on it before decoding.
  if (std::system(command.c_str()) != 0) return {};
  return testing::read_file(mp3);
}

TEST(ReadMp3, DecodesEncoderOutputToItsLength) {
  testing::TempDir dir;
  for (const std::string options : {"--resample 24 -b 64", "--resample 24 --add-id3v2 --tt Title -b 32"}) {
    std::string mp3 = encoded_tone(dir, options);
    ASSERT_FALSE(mp3.empty()) << "sox or lame missing";
    auto pcm = read_mp3(mp3);
    ASSERT_TRUE(pcm) << options;
    EXPECT_EQ(pcm->sample_rate, 24000u);
    EXPECT_EQ(pcm->channels, 1);
    // The encoder pads by up to two frames (1152 samples each).
    EXPECT_GE(*pcm->duration_ms(), 490u) << options;
    // The tone lasts 500 ms, and twice 1152 samples at 24000 Hz add 96 ms, giving 596.
    EXPECT_LE(*pcm->duration_ms(), 600u) << options;
    // The general decoder is given the same bytes without being told their format.
    auto both = decode_speech_audio(mp3);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->frames(), pcm->frames());
  }
}

TEST(ReadMp3, TooLittleToDecodeIsRefused) {
  testing::TempDir dir;
  std::string mp3 = encoded_tone(dir, "--resample 24 -b 64");
  ASSERT_FALSE(mp3.empty());
  EXPECT_FALSE(read_mp3(""));
  EXPECT_FALSE(read_mp3(mp3.substr(0, 3)));
}

}  // namespace
}  // namespace vurn::platform::audio
