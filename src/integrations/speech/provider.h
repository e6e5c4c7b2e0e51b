#pragma once
// SpeechProvider: one speech service. Implementations keep no state; each
// is one object shared read-only by every caller for the life of the
// process, so calls may overlap on any thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/model/settings.h"
#include "integrations/speech/speech_error.h"

namespace vurn::integrations::speech {

// The effective settings and the key of the configured provider and
// endpoint (empty when it needs none), as the service core resolves them.
struct SpeechProviderConfig {
  domain::model::Settings settings;  // the whole settings as resolved
  std::optional<std::string> api_key;  // none for the system voice; secret
  std::string fingerprint;  // provider, endpoint and a digest of the key
};

// A success message or an error message.
using ConnectionTestResult = std::expected<std::string, std::string>;

// Reports one successful synthesis of `chars` characters as a "tts" usage event.
void report_speech_usage(std::string provider, std::uint64_t chars);

class SpeechProvider {
 public:
  virtual ~SpeechProvider() = default;

  virtual std::string_view id() const = 0;
  virtual std::string_view display_name() const = 0;
  // Speaks one part. `language` is "zh" or "en" in practice; each provider
  // enforces its own length limit.
  virtual boost::asio::awaitable<SpeechResult> synthesize(const domain::model::Settings& settings,
                                                          std::string api_key, std::string language,
                                                          std::string text) const = 0;
  // Synthesises "VURN connection test." and says how much audio came back.
  virtual boost::asio::awaitable<ConnectionTestResult> test_connection(
      const domain::model::Settings& settings, std::string api_key, std::string language) const;
};

}  // namespace vurn::integrations::speech
