#pragma once
// The OpenAI speech provider: the speech endpoint ("/audio/speech", MP3
// over HTTP) for custom endpoints and models, and the shared rules of every
// OpenAI speech request: text, voice and speed checks, the endpoint URL and
// key origin, and the user texts of failed answers.

#include "domain/json/value.h"
#include "domain/model/settings.h"
#include "integrations/http/http_exchange.h"
#include "integrations/speech/provider.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::integrations::speech {

inline constexpr std::size_t kOpenAiAudioLimit = 20'971'520;
inline constexpr std::size_t kOpenAiErrorBodyLimit = 8'192;
// The provider's official API host: its speech endpoint is spoken through
// a realtime session.
inline constexpr std::string_view kOpenAiOfficialHost = "api.openai.com";

// The normalised endpoint URL and the credential slot whose key it takes.
struct OpenAiSpeechEndpoint {
  std::string url;
  std::string slot;  // "tts_openai" or "summary"
};

// The realtime session of the official endpoint: WAV bytes or the failure.
using RealtimeSession = std::function<boost::asio::awaitable<SpeechResult>(
    std::string api_key, std::string language, std::string text, domain::model::Settings settings)>;

// How requests leave: the HTTP client of the speech endpoint (the shared
// provider client when none is given) and the realtime session of the
// official endpoint (without one, such requests fail as that session's
// connection failure).
struct OpenAiSpeechTransport {
  std::optional<HttpClient> client;
  RealtimeSession realtime;
};

class OpenAiSpeech final : public SpeechProvider {
 public:
  explicit OpenAiSpeech(OpenAiSpeechTransport transport = {}) : transport_(std::move(transport)) {}
  std::string_view id() const override { return "openai"; }
  std::string_view display_name() const override { return "OpenAI TTS"; }
  boost::asio::awaitable<SpeechResult> synthesize(const domain::model::Settings& settings, std::string api_key,
                                                  std::string language, std::string text) const override;

 private:
  OpenAiSpeechTransport transport_;
};

boost::asio::awaitable<SpeechResult> openai_tts_synthesize(std::string api_key, std::string language,
                                                           std::string text, domain::model::Settings settings,
                                                           OpenAiSpeechTransport transport);

std::expected<OpenAiSpeechEndpoint, SpeechError> check_openai_tts_credential_origin(
    const domain::model::Settings& settings);

bool is_official_openai_speech_model(std::string_view endpoint_url, std::string_view model);

domain::json::Value openai_tts_request_body(const domain::model::Settings& settings, std::string_view language,
                                            std::string_view trimmed_text);

SpeechError openai_tts_error_text(std::uint16_t status, std::string_view body);

// The voice and speed of the language ("en" for exactly "en", else "zh").
std::pair<std::string, float> openai_voice_profile(const domain::model::OpenAiSpeechSettings& openai,
                                                   std::string_view language);

}  // namespace vurn::integrations::speech
