#pragma once
// The entry points through which the service speaks and tests speech.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "integrations/speech/provider.h"

namespace vurn::integrations::speech {

// Speaks one part with the configured provider; "Unsupported TTS provider:
// {id}" (permanent) when the registry has no such provider.
boost::asio::awaitable<SpeechResult> synthesize_with_provider(const SpeechProviderConfig& config,
                                                              std::string language, std::string text);

// The MiniMax connection test.
boost::asio::awaitable<ConnectionTestResult> test_minimax_provider(const SpeechProviderConfig& config,
                                                                   std::string language);

// `text`, or the default notice that speech ran out of balance.
std::string speech_quota_error_text(std::optional<std::string> text);

}  // namespace vurn::integrations::speech
