/*
 * Supplies the built-in MiniMax and OpenAI voices of both languages and fills the OpenAI ones into
 * settings that lack them.
 */
#include "domain/model/settings_voice.h"

namespace vurn::domain::model {

std::string_view normalized_language(std::string_view language) {
  return language == "en" ? "en" : "zh";
}

SpeechProfile builtin_speech_profile(std::string_view language) {
  if (normalized_language(language) == "en") return {"English_Trustworthy_Man", 1.0F, -1};
  return {"Chinese (Mandarin)_Gentleman", 1.1F, -1};
}

OpenAiVoiceProfile builtin_openai_voice(std::string_view language) {
  if (normalized_language(language) == "en") return {"onyx", 1.0F};
  return {"coral", 1.1F};
}

OpenAiSpeechSettings OpenAiSpeechSettings::defaults() {
  OpenAiSpeechSettings s;
  ensure_openai_voice_profiles(s);
  return s;
}

void ensure_openai_voice_profiles(OpenAiSpeechSettings& openai) {
  for (std::string_view language : {"zh", "en"}) {
    // Keeps a voice already chosen: a map with only "en" gains "zh" and its "en" stays, so a
    // repeated call changes nothing.
    if (!openai.profiles.contains(language)) {
      openai.profiles.emplace(std::string(language), builtin_openai_voice(language));
    }
  }
}

}  // namespace vurn::domain::model
