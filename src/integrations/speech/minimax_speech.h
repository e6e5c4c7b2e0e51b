#pragma once
// The MiniMax speech provider: one non-streaming "t2a_v2" request per text,
// MP3 at 32 kHz delivered as hexadecimal digits in a JSON answer.

#include "domain/json/value.h"
#include "domain/model/pronunciation.h"
#include "domain/model/settings_speech.h"
#include "integrations/speech/provider.h"

#include <string>
#include <string_view>
#include <vector>

namespace vurn::integrations::speech {

inline constexpr std::size_t kMiniMaxAnswerLimit = 42'008'576;    // 40 MiB of hex plus room
inline constexpr std::size_t kMiniMaxAudioHexLimit = 41'943'040;  // 20 MiB of MP3

class MiniMaxSpeech final : public SpeechProvider {
 public:
  std::string_view id() const override { return "minimax"; }
  std::string_view display_name() const override { return "MiniMax"; }
  boost::asio::awaitable<SpeechResult> synthesize(const domain::model::Settings& settings, std::string api_key,
                                                  std::string language, std::string text) const override;
};

boost::asio::awaitable<SpeechResult> minimax_synthesize(domain::model::Settings settings, std::string api_key,
                                                        std::string language, std::string text);

// "{word}/{pronunciation}" for every rule that applies to `language`; a rule
// of the language itself wins over an "all" rule for the same word.
std::vector<std::string> pronunciation_entries_for_language(const domain::model::PronunciationDictionary& dict,
                                                            std::string_view language);

domain::json::Value minimax_request_body(const domain::model::SpeechSettings& speech, std::string_view language,
                                         std::string_view trimmed_text);

SpeechResult minimax_parse_response(const domain::json::Value& answer);

}  // namespace vurn::integrations::speech
