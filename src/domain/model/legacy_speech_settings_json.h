#pragma once
// The voice-test signature of the flat speech record that earlier versions
// wrote: original_endpoint, base_url, model, voice_id, speed, pitch, volume,
// pronunciation_dict, in that order.

#include <string>
#include <string_view>

#include "domain/model/settings_speech.h"

namespace vurn::domain::model {

enum class LegacySpeechForm {
  kWithoutOriginalEndpoint,  // the first form
  kWithOriginalEndpoint,     // the second form: the key written when set
};

// Lower-case hex SHA-256 of the flat record's compact JSON, ":" and the
// credential.
std::string legacy_speech_settings_json(const SpeechSettings& speech, std::string_view credential,
                                        LegacySpeechForm form);

}  // namespace vurn::domain::model
