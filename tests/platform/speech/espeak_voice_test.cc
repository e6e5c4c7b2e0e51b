#include "platform/speech/espeak_voice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/wav.h"

namespace vurn::platform::speech {
namespace {

TEST(ChooseVoice, PrefersTheExactTagThenAnyOfTheLanguage) {
  const std::vector<VoiceEntry> full = {
      {"gmw/en", {"en-gb", "en"}},
      {"mb/mb-en1", {"en-us"}},  // MBROLA: needs data of its own
      {"gmw/en-US", {"en-us", "en"}},
      {"mb/mb-cn1", {"cmn"}},
      {"sit/cmn-Latn-pinyin", {"cmn-latn-pinyin", "zh-cmn", "zh"}},
      {"sit/yue", {"yue", "zh-yue", "zh"}},
      {"sit/cmn", {"cmn", "zh-cmn", "zh"}},
  };
  struct Case {
    std::vector<VoiceEntry> voices;
    bool english;
    std::optional<std::string> expected;
  } cases[] = {
      {full, true, "gmw/en-US"},
      {full, false, "sit/cmn"},
      {{{"gmw/en", {"EN-GB"}}}, true, "gmw/en"},  // only British English
      {{{"x/en", {"en"}}}, true, "x/en"},
      {{{"x/eng", {"eng"}}}, true, std::nullopt},
      {{{"gmw/en-US", {"EN-US"}}}, true, "gmw/en-US"},
      {{{"sit/yue", {"yue", "zh-yue"}}, {"sit/cmn-x", {"cmn-x"}}}, false, "sit/cmn-x"},
      {{{"sit/yue", {"yue", "zh-yue"}}}, false, "sit/yue"},
      {{{"gmw/en-US", {"en-us"}}}, false, std::nullopt},  // English voices only
      {{}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_voice(c.voices, c.english), c.expected)
        << (c.english ? "en " : "zh ") << c.voices.size();
  }
}

TEST(SynthesizeWav, SpeaksEnglishAndChineseAsWav) {
  std::vector<char> out(4 * 1024 * 1024);
  for (auto [text, english] : {std::pair{"The build finished.", true}, std::pair{"你好", false}}) {
    std::size_t n = synthesize_wav(text, english, out);
    ASSERT_GT(n, 22050u) << text;  // well over half a second of 16-bit samples
    auto pcm = audio::read_wav(std::string_view(out.data(), n));
    ASSERT_TRUE(pcm) << text;
    EXPECT_EQ(pcm->channels, 1);
    EXPECT_EQ(pcm->sample_rate, 22050u);
    EXPECT_EQ(pcm->frames() * 2 + audio::kWavHeaderBytes, n);
  }
}

TEST(SynthesizeWav, TooSmallABufferGivesNothing) {
  std::vector<char> out(2000);
  EXPECT_EQ(synthesize_wav("The build finished.", true, out), 0u);
  EXPECT_EQ(synthesize_wav("x", true, std::span<char>(out.data(), 43)), 0u);
}

TEST(SynthesizeWav, EmptyAndInvalidTextGiveAnEmptyWav) {
  std::vector<char> out(1024 * 1024);
  std::size_t empty = synthesize_wav("", true, out);
  std::size_t invalid = synthesize_wav("\xff\xfe speak me", true, out);
  EXPECT_GE(empty, audio::kWavHeaderBytes);
  EXPECT_EQ(invalid, empty);
}

}  // namespace
}  // namespace vurn::platform::speech
