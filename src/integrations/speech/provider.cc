/*
 * Builds the connection test on the provider's own synthesize: one fixed sentence is spoken, and
 * the result becomes a sentence with the byte count or the bare error message, so the error kind
 * is lost. Usage reports go out through report_usage with kind tts.
 */
#include "integrations/speech/provider.h"

#include "integrations/http/provider_request.h"

namespace vurn::integrations::speech {

boost::asio::awaitable<ConnectionTestResult> SpeechProvider::test_connection(
    const domain::model::Settings& settings, std::string api_key, std::string language) const {
  std::string text = "VURN connection test.";
  SpeechResult audio = co_await synthesize(settings, std::move(api_key), std::move(language), std::move(text));
  if (!audio) co_return std::unexpected(audio.error().message);
  co_return std::string(display_name()) + " returned valid MP3 audio (" + std::to_string(audio->size()) +
      " bytes)";
}

void report_speech_usage(std::string provider, std::uint64_t chars) {
  UsageEvent usage;
  usage.provider = std::move(provider);
  usage.kind = domain::model::UsageKind::tts;
  usage.input_chars = chars;
  report_usage(std::move(usage));
}

}  // namespace vurn::integrations::speech
