/*
 * Tests system speech at three levels: the checks around the native call, the choice between the
 * English and Chinese voice, and real synthesis through the registry. The first group passes
 * fake_native as the native function and steers it through file-level variables, which each test
 * must set before calling. The last two tests omit it and run the real engine, so they compare
 * lengths and headers, not exact samples.
 */
#include "integrations/speech/system_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "integrations/speech/synthesize.h"
#include "runtime/runtime.h"

namespace vurn::integrations::speech {
namespace {

// Stand-ins for the native synthesis: each writes what its case needs.
int g_calls = 0;
// The start value is neither 0 nor 1, so a later 0 proves that the flag was really passed on.
std::uint8_t g_english = 9;
std::string g_output;
std::int32_t g_result = 0;

// The returned length is set apart from the bytes written, so a case can report fewer bytes than
// the buffer holds, or a negative result.
std::int32_t fake_native(const char*, std::uint8_t english, char* buffer, std::int32_t capacity) {
  ++g_calls;
  g_english = english;
  // The caller must offer 20 * 1024 * 1024 = 20971520 bytes.
  EXPECT_EQ(capacity, 20971520);
  std::memcpy(buffer, g_output.data(), std::min<std::size_t>(g_output.size(), capacity));
  return g_result;
}

// Builds the smallest header the check looks at: RIFF, four filler bytes and the form at offset 8,
// 12 bytes in all. The rest is NUL padding, so riff(44) adds 32 of them. A size under 12 would cut
// the form off.
std::string riff(std::size_t size, const char* form = "WAVE") {
  std::string s = "RIFF....";
  s += form;
  s.resize(size, '\0');
  return s;
}

TEST(SystemVoiceSynthesize, ChecksWhatTheNativeCallGives) {
  const std::string unavailable = "系统语音不可用，请检查对应的语言包";
  const std::string not_wav = "系统未返回可用的 WAV 音频";
  // The length is judged before the content: 44 passes, while 43, 0 and negative results are
  // permanent failures even with a good header. Long enough output with a wrong tag is only a
  // temporary failure.
  struct Case {
    std::string output;
    std::int32_t result;
    std::optional<SpeechError> error;
  } cases[] = {
      {riff(44), 44, std::nullopt},
      {riff(100), 100, std::nullopt},
      {riff(44), 43, SpeechError{unavailable, SpeechErrorKind::kPermanent}},
      {riff(44), 0, SpeechError{unavailable, SpeechErrorKind::kPermanent}},
      {riff(44), -5, SpeechError{unavailable, SpeechErrorKind::kPermanent}},
      {"RIFX....WAVE" + std::string(40, '\0'), 52, SpeechError{not_wav, SpeechErrorKind::kTemporary}},
      {riff(60, "WAVX"), 60, SpeechError{not_wav, SpeechErrorKind::kTemporary}},
  };
  for (const Case& c : cases) {
    g_output = c.output;
    g_result = c.result;
    auto r = system_voice_synthesize("hello", true, &fake_native);
    if (c.error) {
      ASSERT_FALSE(r) << c.result;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << c.result;
      EXPECT_EQ(*r, c.output.substr(0, c.result));
    }
  }
  // The loop above always asks for English, so this extra call covers the other value of the flag.
  g_output = riff(44);
  g_result = 44;
  ASSERT_TRUE(system_voice_synthesize("x", false, &fake_native));
  EXPECT_EQ(g_english, 0);
}

TEST(SystemVoiceSynthesize, ANulInTheTextIsRefusedWithoutACall) {
  g_calls = 0;
  // The explicit length keeps the NUL inside the string; from the bare literal it would end after
  // "a". The native function takes a C string and could not see past it.
  auto r = system_voice_synthesize(std::string("a\0b", 3), true, &fake_native);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (SpeechError{"语音文本无效", SpeechErrorKind::kPermanent}));
  EXPECT_EQ(g_calls, 0);
}

// A text without letters, such as the date, leaves the choice to the language. The match on the
// language is exact, so "EN" does not select English.
TEST(SystemVoiceProvider, TheTextsScriptCanOverrideTheLanguagesVoice) {
  struct Case {
    const char* language;
    const char* text;
    bool english;
  };
  const Case cases[] = {
      {"en", "你好，构建已经完成。", false},
      {"zh", "The build finished.", true},
      {"en", "The build finished.", true},
      {"zh", "你好，构建已经完成。", false},
      {"en", "Claude 已完成构建", false},
      {"zh", "Your build 完成", false},  // no majority: the language's voice
      {"en", "Your build 完成", true},
      {"en", "2026-12-27", true},
      {"EN", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(system_voice_english(c.language, c.text), c.english) << c.language << " " << c.text;
}

// Real espeak-ng: Chinese text under the English output language is spoken
// by the Chinese voice, not spelt out by the English one. The engine's output
// varies by a few samples from call to call, so the voices are told apart by
// the length they give.
TEST(SystemVoiceProvider, SpeaksChineseTextWithTheChineseVoiceUnderEnglish) {
  auto rt = runtime::Runtime::start(2);
  ASSERT_TRUE(rt);
  SpeechProviderConfig config;
  config.settings.speech.provider = "system";
  const std::string text = "你好，构建已经完成。";
  auto spoken = (*rt)->block_on(synthesize_with_provider(config, "en", text));
  (*rt)->shutdown(std::chrono::seconds(2));
  auto chinese = system_voice_synthesize(text, false);
  auto english = system_voice_synthesize(text, true);
  ASSERT_TRUE(spoken && chinese && english);
  // Sizes are turned into double so that a shorter result gives a negative difference instead of
  // wrapping around.
  const auto length = [](const std::string& wav) { return static_cast<double>(wav.size()); };
  // The English voice spells the characters out, far longer than a call varies.
  ASSERT_GT(length(*english), 1.3 * length(*chinese));
  // For a Chinese result of 100000 bytes, the English one must exceed 130000 and the spoken one
  // must be within 2000 of 100000, so it cannot match both.
  EXPECT_LT(std::abs(length(*spoken) - length(*chinese)), 0.02 * length(*chinese));
}

TEST(SystemVoiceProvider, SpeaksWavThroughTheRegistry) {
  auto rt = runtime::Runtime::start(2);
  ASSERT_TRUE(rt);
  SpeechProviderConfig config;
  config.settings.speech.provider = "system";
  auto audio = (*rt)->block_on(synthesize_with_provider(config, "en", "The build finished."));
  // The NUL check also holds on the path through the registry, not just for direct calls.
  auto nul = (*rt)->block_on(synthesize_with_provider(config, "en", std::string("a\0b", 3)));
  (*rt)->shutdown(std::chrono::seconds(2));
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->substr(0, 4), "RIFF");
  EXPECT_EQ(audio->substr(8, 4), "WAVE");
  // A bare WAV header would satisfy the two tag checks, so the size shows that there is sound
  // behind it.
  EXPECT_GT(audio->size(), 20000u);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "语音文本无效");
}

}  // namespace
}  // namespace vurn::integrations::speech
