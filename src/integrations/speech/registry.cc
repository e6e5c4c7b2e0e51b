/*
 * Keeps one static instance of each provider and hands out pointers to them, so a pointer from
 * find carries no ownership and stays valid until static destruction.
 */
#include "integrations/speech/registry.h"

#include <array>

#include "integrations/speech/minimax_speech.h"
#include "integrations/speech/openai_realtime.h"
#include "integrations/speech/openai_speech.h"
#include "integrations/speech/system_voice.h"

namespace vurn::integrations::speech {

std::span<const SpeechProvider* const> SpeechRegistry::providers() {
  // A function-local static: built exactly once, even when threads race.
  static const MiniMaxSpeech minimax;
  // Declared before openai because its lambda calls this object without capturing it; statics are
  // destroyed in reverse order, so it also outlives openai.
  static const OpenAiRealtime realtime(RealtimeEndpoint{std::string(kOpenAiOfficialHost)});
  static const OpenAiSpeech openai(OpenAiSpeechTransport{
      std::nullopt, [](std::string key, std::string language, std::string text, domain::model::Settings settings) {
        return realtime.synthesize(std::move(key), std::move(language), std::move(text), std::move(settings));
      }});
  static const SystemVoiceProvider system;
  static const std::array<const SpeechProvider*, 3> list{&minimax, &openai, &system};
  return list;
}

// Linear scan in registry order; callers must test for nullptr, the answer for an unknown id.
const SpeechProvider* SpeechRegistry::find(std::string_view id) {
  for (const SpeechProvider* p : providers()) {
    if (p->id() == id) return p;
  }
  return nullptr;
}

}  // namespace vurn::integrations::speech
