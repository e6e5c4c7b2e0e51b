#pragma once
// The voice of each output language: MiniMax speech profiles, OpenAI voice
// profiles and the OpenAI speech settings, with the built-in voice of each
// language. Plain values; the operations are pure and run on any thread.
//
// Languages: exactly "en" is English, every other text Chinese ("zh").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "domain/json/record.h"
#include "domain/model/settings_field.h"

namespace vurn::domain::model {

inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";

// "en" for exactly "en", else "zh".
std::string_view normalized_language(std::string_view language);

// The MiniMax voice of one language. The initialisers are the values of keys
// a read profile leaves out, whatever its language.
struct SpeechProfile {
  std::string voice_id = "Chinese (Mandarin)_Gentleman";
  float speed = 1.1F;
  std::int32_t pitch = -1;

  friend bool operator==(const SpeechProfile&, const SpeechProfile&) = default;
};

// The OpenAI voice of one language; initialisers as for SpeechProfile.
struct OpenAiVoiceProfile {
  std::string voice_id = "coral";
  float speed = 1.1F;

  friend bool operator==(const OpenAiVoiceProfile&, const OpenAiVoiceProfile&) = default;
};

// Profiles by language key, in byte order of the keys ("en" before "zh").
using SpeechProfiles = std::map<std::string, SpeechProfile, std::less<>>;
using OpenAiVoiceProfiles = std::map<std::string, OpenAiVoiceProfile, std::less<>>;

// The built-in voices, for a language as normalized_language reads it.
SpeechProfile builtin_speech_profile(std::string_view language);
OpenAiVoiceProfile builtin_openai_voice(std::string_view language);

// The OpenAI speech endpoint, model, key use, style and voices. The
// initialisers are the values of keys a read record leaves out: no profiles.
struct OpenAiSpeechSettings {
  std::string base_url{kOpenAiBaseUrl};
  std::string model = "gpt-realtime-2.1-mini";
  // Speak with the AI summary service's key and base URL instead.
  bool reuse_summary_credentials = false;
  std::string instructions;
  // The origin the stored OpenAI speech key was saved for; set by the service.
  std::optional<std::string> credential_origin;
  OpenAiVoiceProfiles profiles;

  // The settings of a new installation: with both built-in voices.
  static OpenAiSpeechSettings defaults();

  friend bool operator==(const OpenAiSpeechSettings&, const OpenAiSpeechSettings&) = default;
};

// Adds the built-in "zh" and then "en" voice where the map lacks them.
void ensure_openai_voice_profiles(OpenAiSpeechSettings& openai);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::SpeechProfile> : RecordDefaults {
  using T = vurn::domain::model::SpeechProfile;
  static constexpr std::string_view name = "SpeechProfile";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("voice_id", &T::voice_id),
      field("speed", &T::speed),
      field("pitch", &T::pitch),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::model::OpenAiVoiceProfile> : RecordDefaults {
  using T = vurn::domain::model::OpenAiVoiceProfile;
  static constexpr std::string_view name = "OpenAiVoiceProfile";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("voice_id", &T::voice_id),
      field("speed", &T::speed),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::model::OpenAiSpeechSettings> : RecordDefaults {
  using T = vurn::domain::model::OpenAiSpeechSettings;
  static constexpr std::string_view name = "OpenAiSpeechSettings";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("base_url", &T::base_url),
      field("model", &T::model),
      field("reuse_summary_credentials", &T::reuse_summary_credentials),
      field("instructions", &T::instructions),
      field("credential_origin", &T::credential_origin, Presence::kDefaulted,
            WriteRule::kSkipIfUnset),
      field("profiles", &T::profiles, Presence::kDefaulted, WriteRule::kSkipIfEmpty),
  };
};
