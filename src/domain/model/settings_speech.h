#pragma once
// SpeechSettings: which speech provider speaks, the MiniMax endpoint, model
// and voice in use, the pronunciation dictionary, the voice of each output
// language and the OpenAI speech settings; with the rules that choose a
// voice, a credential and a MiniMax site from them. Plain value; the
// functions are pure and run on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/json/record.h"
#include "domain/minimax/minimax_site.h"
#include "domain/model/pronunciation.h"
#include "domain/model/settings_field.h"
#include "domain/model/settings_voice.h"

namespace vurn::domain::model {

// The initialisers are the values of keys a read record leaves out: no
// profiles, but the full default OpenAI settings when `openai` is missing.
struct SpeechSettings {
  std::string provider = "minimax";  // "minimax", "openai" or "system"
  // The endpoint the plain MiniMax credential belongs to.
  std::optional<std::string> original_endpoint;
  std::string base_url{MINIMAX_CN_ENDPOINT};
  std::string model = "speech-2.8-hd";
  // The voice in use; kept equal to the profile of the output language.
  std::string voice_id = "Chinese (Mandarin)_Gentleman";
  float speed = 1.1F;
  std::int32_t pitch = -1;
  float volume = 1.0F;  // playback volume, 0 to 1; never sent to MiniMax
  PronunciationDictionary pronunciation_dict;
  SpeechProfiles profiles;
  OpenAiSpeechSettings openai = OpenAiSpeechSettings::defaults();

  // The settings of a new installation: with both built-in profiles.
  static SpeechSettings defaults();

  // The compact JSON text a voice-test signature covers: every field, in
  // record order. Writing cannot fail (a non-finite number is written as null).
  std::string serialize_for_signature() const;

  friend bool operator==(const SpeechSettings&, const SpeechSettings&) = default;
};

// The field number of `key` (0 to 10), or 11 for any other key.
std::size_t speech_settings_field_index(std::string_view key);

// Gives `profiles` an entry for `language` (normalised) made of the flat
// voice where it has none, and one for the other language from its built-in
// voice; then completes the OpenAI voices. Never changes an existing entry.
void ensure_language_profile(SpeechSettings& speech, std::string_view language);

// Stores the flat voice as the profile of `language` (normalised), replacing
// what was there, after completing the profiles.
void store_language_profile(SpeechSettings& speech, std::string_view language);

// A copy of the profile stored under exactly `language`, else the built-in
// profile of the language.
SpeechProfile default_voice_for_language(const SpeechSettings& speech, std::string_view language);

// Loads the profile of `language` (normalised; the built-in one when
// missing) into the flat voice fields.
void profile_voice_for_language(SpeechSettings& speech, std::string_view language);

// The name of the stored credential a speech request with these settings
// uses: "summary" or "tts_openai" for OpenAI; "minimax" while no site switch
// is in force, else "minimax_cn", "minimax_global" or "minimax_custom".
std::string_view speech_credential_slot(const SpeechSettings& speech);

// The endpoint of the MiniMax credential `site` ("minimax", "minimax_cn",
// "minimax_global", "minimax_custom"), or nothing.
std::optional<std::string> resolve_minimax_site_url(const SpeechSettings& speech,
                                                    std::string_view site);

// The fields of the record that decide the MiniMax site; they refer into it.
MinimaxEndpoints minimax_endpoints(const SpeechSettings& speech);

// The dictionary entries a MiniMax request in `language` sends, as
// "word/pronunciation" texts; may be empty.
std::vector<std::string> effective_pronunciation_rules(const PronunciationDictionary& dict,
                                                       std::string_view language);

// Lower-case hex SHA-256 of `settings_text`, ":" and the credential. The
// credential only enters the digest.
std::string speech_signature_digest(std::string_view settings_text, std::string_view credential);

// The voice-test signature: speech_signature_digest of the signature text of
// the settings without `original_endpoint`.
std::string speech_record_signature(const SpeechSettings& speech, std::string_view credential);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::SpeechSettings> : RecordDefaults {
  using T = vurn::domain::model::SpeechSettings;
  static constexpr std::string_view name = "SpeechSettings";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("provider", &T::provider),
      field("original_endpoint", &T::original_endpoint, Presence::kDefaulted,
            WriteRule::kSkipIfUnset),
      field("base_url", &T::base_url),
      field("model", &T::model),
      field("voice_id", &T::voice_id),
      field("speed", &T::speed),
      field("pitch", &T::pitch),
      field("volume", &T::volume),
      field("pronunciation_dict", &T::pronunciation_dict),
      field("profiles", &T::profiles, Presence::kDefaulted, WriteRule::kSkipIfEmpty),
      field("openai", &T::openai),
  };
};
