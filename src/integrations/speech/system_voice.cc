/*
 * Speaks text with the installed voice: the provider picks the voice from text and language, runs
 * the native call through run_blocking, and the bytes are checked as WAV before they are returned.
 * The native function is a parameter of the inner overload, so the same checks apply to any
 * function of that signature.
 */
#include "integrations/speech/system_voice.h"

#include <memory>

#include "domain/content/text_script.h"
#include "platform/native/speech.h"
#include "platform/speech/espeak_voice.h"
#include "runtime/blocking.h"

namespace vurn::integrations::speech {

SpeechResult system_voice_synthesize(std::string_view text, bool english, NativeSynthesize native) {
  // c_str() ends at the first NUL, so "ab", NUL, "cd" would be spoken as "ab"; such text is
  // refused instead.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(SpeechError{"语音文本无效", SpeechErrorKind::kPermanent});
  }
  std::string input(text);
  // Left uninitialised to avoid clearing 20 MiB per call; only the first n bytes are read
  // afterwards.
  auto buffer = std::make_unique_for_overwrite<char[]>(kSystemVoiceCapacity);
  std::int32_t n = native(input.c_str(), english ? 1 : 0, buffer.get(),
                          static_cast<std::int32_t>(kSystemVoiceCapacity));
  // The lower bound also stops negative results before the cast to size_t and keeps the header
  // reads below in range.
  if (n < 44 || static_cast<std::size_t>(n) > kSystemVoiceCapacity) {
    return std::unexpected(SpeechError{"系统语音不可用，请检查对应的语言包", SpeechErrorKind::kPermanent});
  }
  std::string_view wav(buffer.get(), static_cast<std::size_t>(n));
  if (wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") {
    return std::unexpected(SpeechError{"系统未返回可用的 WAV 音频", SpeechErrorKind::kTemporary});
  }
  return std::string(wav);
}

bool system_voice_english(std::string_view language, std::string_view text) {
  switch (domain::content::dominant_script(text)) {
    case domain::content::TextScript::kHan: return false;
    case domain::content::TextScript::kLatin: return true;
    case domain::content::TextScript::kNone: break;
  }
  // Reached without a dominant script; "en-US" is not "en" and takes the Chinese voice.
  return language == "en";
}

void prepare_system_voice() { (void)platform::speech::installed_voices(); }

SpeechResult system_voice_synthesize(std::string_view text, bool english) {
  return system_voice_synthesize(text, english, &vurn_win_speech_synthesize);
}

boost::asio::awaitable<SpeechResult> SystemVoiceProvider::synthesize(const domain::model::Settings&,
                                                                     std::string, std::string language,
                                                                     std::string text) const {
  // Must be chosen before text is moved into the job.
  const bool english = system_voice_english(language, text);
  auto work = [english, text = std::move(text)] { return system_voice_synthesize(text, english); };
  std::optional<SpeechResult> result = co_await runtime::run_blocking(std::move(work));
  if (!result) co_return std::unexpected(SpeechError{"系统语音任务已中断", SpeechErrorKind::kTemporary});
  co_return std::move(*result);
}

}  // namespace vurn::integrations::speech
