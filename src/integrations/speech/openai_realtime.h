#pragma once
// One OpenAI realtime speech session: a TLS WebSocket to the provider that
// reads one text aloud and streams PCM back, returned as a WAV file. Every
// session has its own connection; sessions may run concurrently.

#include "domain/json/value.h"
#include "domain/model/settings.h"
#include "integrations/speech/speech_error.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace vurn::integrations::speech {

inline constexpr std::string_view kRealtimeModel = "gpt-realtime-2.1-mini";
inline constexpr std::size_t kRealtimeDeltaLimit = 27'962'030;
inline constexpr std::size_t kRealtimeWavLimit = 20'971'520;

struct RealtimeEndpoint {
  std::string host;          // checked against the server's certificate and sent as SNI
  std::string port = "443";
  std::chrono::milliseconds limit{60'000};  // the whole session, connection included
};

class OpenAiRealtime {
 public:
  // `tls` carries the trust store (the system's by default).
  explicit OpenAiRealtime(RealtimeEndpoint endpoint, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

  boost::asio::awaitable<SpeechResult> synthesize(std::string api_key, std::string language, std::string text,
                                                  domain::model::Settings settings) const;

 private:
  RealtimeEndpoint endpoint_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

domain::json::Value realtime_session_update(const domain::model::Settings& settings, std::string_view language);
domain::json::Value realtime_response_create(std::string_view text);
SpeechResult realtime_pcm_to_wav(std::string_view pcm);

}  // namespace vurn::integrations::speech
