/*
 * Rebuilds the flat speech record from today's settings, serialises it and hashes it with the
 * credential, so that signatures made over that layout can be computed again. The record exists
 * only for this purpose; its field list fixes the keys and their order.
 */
#include "domain/model/legacy_speech_settings_json.h"

#include <cstdint>
#include <optional>

#include "domain/json/record.h"

namespace vurn::domain::model {
namespace {

// Filled from SpeechSettings on each call and discarded after serialisation.
struct LegacySpeechRecord {
  std::optional<std::string> original_endpoint;
  std::string base_url;
  std::string model;
  std::string voice_id;
  float speed = 0;
  std::int32_t pitch = 0;
  float volume = 0;
  PronunciationDictionary pronunciation_dict;
};

}  // namespace
}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::LegacySpeechRecord> : RecordDefaults {
  using T = vurn::domain::model::LegacySpeechRecord;
  static constexpr std::string_view name = "LegacySpeechSettings";
  // The order here is the order of the hashed text: moving, renaming or adding a key changes the
  // digest, and earlier signatures no longer match.
  static constexpr auto fields = std::tuple{
      field("original_endpoint", &T::original_endpoint, Presence::kOptional, WriteRule::kSkipIfUnset),
      field("base_url", &T::base_url),
      field("model", &T::model),
      field("voice_id", &T::voice_id),
      field("speed", &T::speed),
      field("pitch", &T::pitch),
      field("volume", &T::volume),
      field("pronunciation_dict", &T::pronunciation_dict),
  };
};

namespace vurn::domain::model {

std::string legacy_speech_settings_json(const SpeechSettings& speech, std::string_view credential,
                                        LegacySpeechForm form) {
  // In the form without the endpoint the member is left unset even when the settings have one.
  // kSkipIfUnset then drops the key altogether rather than writing null, which would give
  // different bytes and another digest.
  const LegacySpeechRecord record{
      .original_endpoint =
          form == LegacySpeechForm::kWithOriginalEndpoint ? speech.original_endpoint : std::nullopt,
      .base_url = speech.base_url,
      .model = speech.model,
      .voice_id = speech.voice_id,
      .speed = speech.speed,
      .pitch = speech.pitch,
      .volume = speech.volume,
      .pronunciation_dict = speech.pronunciation_dict,
  };
  // The result is the digest, not the JSON text.
  return speech_signature_digest(json::to_text(record), credential);
}

}  // namespace vurn::domain::model
