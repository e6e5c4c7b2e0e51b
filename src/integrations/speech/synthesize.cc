/*
 * Looks the provider up in the registry and awaits it with the settings and key of the config. The
 * config is taken by reference and its settings are passed on by reference, so the caller must
 * keep it alive until the result arrives.
 */
#include "integrations/speech/synthesize.h"

#include "integrations/speech/registry.h"

namespace vurn::integrations::speech {

boost::asio::awaitable<SpeechResult> synthesize_with_provider(const SpeechProviderConfig& config,
                                                              std::string language, std::string text) {
  const std::string& id = config.settings.speech.provider;
  const SpeechProvider* provider = SpeechRegistry::find(id);
  if (provider == nullptr) {
    co_return std::unexpected(SpeechError{"Unsupported TTS provider: " + id, SpeechErrorKind::kPermanent});
  }
  // A config without a key, as for the system voice, hands the provider an empty string.
  co_return co_await provider->synthesize(config.settings, config.api_key.value_or(""), std::move(language),
                                          std::move(text));
}

boost::asio::awaitable<ConnectionTestResult> test_minimax_provider(const SpeechProviderConfig& config,
                                                                   std::string language) {
  // Looks up MiniMax by name, whatever provider the settings select.
  const SpeechProvider* provider = SpeechRegistry::find("minimax");
  if (provider == nullptr) co_return std::unexpected(std::string("MiniMax TTS provider is not registered"));
  co_return co_await provider->test_connection(config.settings, config.api_key.value_or(""), std::move(language));
}

std::string speech_quota_error_text(std::optional<std::string> text) {
  if (text) return std::move(*text);
  return "语音余额或额度不足，已切换为纯字幕显示";
}

}  // namespace vurn::integrations::speech
