#include "integrations/speech/registry.h"

#include <array>

#include "integrations/speech/system_voice.h"
#include "integrations/speech/unbuilt_provider.h"

namespace vurn::integrations::speech {

std::span<const SpeechProvider* const> SpeechRegistry::providers() {
  // A function-local static: built exactly once, even when threads race.
  static const UnbuiltProvider minimax("minimax", "MiniMax");
  static const UnbuiltProvider openai("openai", "OpenAI TTS");
  static const SystemVoiceProvider system;
  static const std::array<const SpeechProvider*, 3> list{&minimax, &openai, &system};
  return list;
}

const SpeechProvider* SpeechRegistry::find(std::string_view id) {
  for (const SpeechProvider* p : providers()) {
    if (p->id() == id) return p;
  }
  return nullptr;
}

}  // namespace vurn::integrations::speech
