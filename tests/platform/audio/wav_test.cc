/*
 * Builds WAV byte strings in memory and checks that wav_header writes the expected fields, that
 * read_wav turns supported sample forms into 16-bit samples, and that unusable input is refused.
 * header_text gives the header the product code writes, while wav_of builds a file by hand with
 * any format tag, bit width and declared data size, so the reader is also tested on files its own
 * writer would not make. The last test feeds repeatable noise to decode_speech_audio. No state is
 * shared between tests.
 */
#include "platform/audio/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/audio/pcm_audio.h"

namespace vurn::platform::audio {
namespace {

// WAV numbers are little-endian, so the loop starts at the highest byte: 0C 04 00 00 gives 0x040C,
// which is 1036. The cast to unsigned char keeps a byte such as 0x80 from being sign-extended over
// the higher bits. The caller must make sure that four bytes exist from the offset on.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The size is passed explicitly because the header contains zero bytes, at which a plain C string
// would end.
std::string header_text(std::uint32_t rate, std::uint16_t channels, std::uint32_t data) {
  auto h = wav_header(rate, channels, data);
  return std::string(h.data(), h.size());
}

// A file of arbitrary format: "fmt " fields, then the data bytes.
std::string wav_of(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                   const std::string& data, std::uint32_t declared_data = 0) {
  std::string fmt(16, '\0');
  auto put16 = [&](std::size_t at, std::uint16_t v) { fmt[at] = char(v & 0xFF); fmt[at + 1] = char(v >> 8); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) fmt[at + i] = char((v >> (8 * i)) & 0xFF); };
  // Bytes per frame: two channels of 16 bits give 4. The 12-bit case rounds down to 1.
  std::uint16_t block = static_cast<std::uint16_t>(channels * bits / 8);
  put16(0, tag); put16(2, channels); put32(4, rate); put32(8, rate * block); put16(12, block); put16(14, bits);
  auto u32 = [](std::uint32_t v) { std::string s(4, '\0'); for (int i = 0; i < 4; ++i) s[i] = char((v >> (8 * i)) & 0xFF); return s; };
  std::uint32_t size = declared_data ? declared_data : static_cast<std::uint32_t>(data.size());
  // The two-byte LIST chunk stands before "fmt ", so a reader that expects the format at a fixed
  // offset fails here; it has to walk the chunks.
  std::string body = "WAVE" + std::string("LIST") + u32(2) + "xy" + "fmt " + u32(16) + fmt + "data" + u32(size) + data;
  return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

// The RIFF size leaves out its own first 8 bytes: 44 + 1000 - 8 = 1036.
TEST(WavHeader, CanonicalPcmFields) {
  std::string h = header_text(22050, 1, 1000);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(h, 4), 1036u);
  EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(h, 16), 16u);
  EXPECT_EQ(u32_at(h, 24), 22050u);
  EXPECT_EQ(u32_at(h, 28), 44100u);  // bytes per second
  EXPECT_EQ(h.substr(36, 4), "data");
  EXPECT_EQ(u32_at(h, 40), 1000u);
}

TEST(ReadWav, ReadsWhatTheHeaderDescribes) {
  std::string data = {'\x01', '\x00', '\xff', '\x7f', '\x00', '\x80', '\x02', '\x00'};
  auto pcm = read_wav(header_text(8000, 2, 8) + data);
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->sample_rate, 8000u);
  EXPECT_EQ(pcm->channels, 2);
  EXPECT_EQ(pcm->samples, (std::vector<std::int16_t>{1, 32767, -32768, 2}));
  EXPECT_EQ(pcm->frames(), 2u);
}

// Eight-bit samples are unsigned around 128, so 0xFF becomes 127 * 256 = 32512. Wider integers
// keep their top 16 bits: 0x123400 becomes 0x1234.
TEST(ReadWav, ConvertsOtherSampleForms) {
  struct Case {
    std::uint16_t tag, bits;
    std::string sample;
    std::int16_t expected;
  } cases[] = {
      {1, 8, std::string{'\xff'}, 127 << 8},
      {1, 8, std::string{'\x80'}, 0},
      {1, 24, std::string{'\x00', '\x34', '\x12'}, 0x1234},
      {1, 32, std::string{'\x00', '\x00', '\x00', '\x80'}, -32768},
      {3, 32, std::string{'\x00', '\x00', '\x00', '\x3f'}, 16384},  // 0.5f
      {3, 32, std::string{'\x00', '\x00', '\x80', '\x7f'}, 0},      // +inf
  };
  for (const Case& c : cases) {
    auto pcm = read_wav(wav_of(c.tag, 1, 16000, c.bits, c.sample));
    ASSERT_TRUE(pcm) << c.tag << "/" << c.bits;
    ASSERT_EQ(pcm->samples.size(), 1u);
    // One step of tolerance leaves the rounding open, for example whether 0.5 is scaled by 32767
    // or 32768.
    EXPECT_NEAR(pcm->samples[0], c.expected, 1) << c.tag << "/" << c.bits;
  }
}

TEST(ReadWav, StreamedDataSizeReadsToTheEnd) {
  auto pcm = read_wav(wav_of(1, 1, 24000, 16, std::string(10, '\0'), 0xFFFFFFFFu));
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->frames(), 5u);
}

TEST(ReadWav, RefusesWhatIsNotPlayablePcm) {
  std::string ok = wav_of(1, 1, 8000, 16, std::string(4, '\0'));
  std::string not_wave = ok;
  // Offset 8 is the W of "WAVE", after "RIFF" and the four size bytes.
  not_wave[8] = 'X';
  const std::string cases[] = {
      "",
      "RIFF",
      not_wave,
      wav_of(2, 1, 8000, 16, std::string(4, '\0')),   // ADPCM
      wav_of(1, 0, 8000, 16, std::string(4, '\0')),   // no channels
      wav_of(1, 1, 0, 16, std::string(4, '\0')),      // no rate
      wav_of(1, 1, 8000, 12, std::string(4, '\0')),   // odd width
      header_text(8000, 1, 0).substr(0, 40),          // no data chunk
  };
  for (const std::string& c : cases) EXPECT_FALSE(read_wav(c)) << c.size();
  // The unchanged file is accepted, so the refusals above come from what each case altered.
  EXPECT_TRUE(read_wav(ok));
  auto silent = read_wav(header_text(8000, 1, 0));  // what the voice makes of an empty text
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->frames(), 0u);
  EXPECT_EQ(silent->duration_ms(), 0u);
}

TEST(DecodeSpeechAudio, RandomBytesAreNeitherWavNorMp3) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::string noise;
    std::uint32_t x = seed;
    for (std::uint32_t i = 0; i < 1024 * seed; ++i) {
      // The arithmetic wraps at 32 bits and the seeds are fixed, so a failing seed can be
      // repeated. The top byte is taken because the low bits of such a generator repeat after
      // short periods.
      x = x * 1664525u + 1013904223u;
      noise.push_back(static_cast<char>(x >> 24));
    }
    auto decoded = decode_speech_audio(noise);
    ASSERT_FALSE(decoded) << seed;
    EXPECT_EQ(decoded.error().message(), "Speech provider returned invalid MP3 or WAV audio");
  }
}

}  // namespace
}  // namespace vurn::platform::audio
