/*
 * Turns a text into audio through one of two routes and holds the rules both share. A request is
 * first checked for text length, model, voice and speed; then the endpoint URL is normalised and
 * matched against the origin the key was saved for. The resulting URL and the model decide the
 * route: a listed model at the official endpoint goes to the realtime session, the rest is posted
 * over HTTP and must come back as MP3. Provider failures are sorted into billing, permanent and
 * temporary errors by one function.
 */
#include "integrations/speech/openai_speech.h"

#include "domain/text/case_mapping.h"
#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/url/url.h"
#include "integrations/http/http_exchange.h"
#include "integrations/http/provider_request.h"
#include "integrations/http/provider_url.h"
#include "platform/audio/mp3.h"

#include <cmath>

namespace vurn::integrations::speech {
namespace {

using domain::json::Object;
using domain::json::Value;

SpeechError permanent(std::string message) { return {std::move(message), SpeechErrorKind::kPermanent}; }
SpeechError temporary(std::string message) { return {std::move(message), SpeechErrorKind::kTemporary}; }

// Compared whole, after trimming the configured name. A model not listed here is sent over HTTP
// even at the official host.
constexpr std::string_view kKnownModels[] = {
    "tts-1",
    "tts-1-hd",
    "gpt-4o-mini-tts",
    "gpt-4o-mini-tts-2025-03-20",
    "gpt-4o-mini-tts-2025-12-15",
    "gpt-realtime-2.1-mini",
};

// Reads a string two levels down, such as error.code. A missing step or a value of another type,
// such as a numeric code, gives nullopt.
std::optional<std::string> string_at(const Value& root, std::string_view a, std::string_view b) {
  const Value* v = root.find(a);
  if (v != nullptr) v = v->find(b);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

// Any language but exactly "en" takes the "zh" profile, so "en-US" does too. Without a stored
// profile the built-in pair is used. Stored values are returned unchecked; openai_tts_synthesize
// tests them.
std::pair<std::string, float> openai_voice_profile(const domain::model::OpenAiSpeechSettings& openai,
                                                   std::string_view language) {
  const std::string_view key = language == "en" ? "en" : "zh";
  if (auto it = openai.profiles.find(key); it != openai.profiles.end()) return {it->second.voice_id, it->second.speed};
  if (key == "en") return {"onyx", 1.0F};
  return {"coral", 1.1F};
}

std::expected<OpenAiSpeechEndpoint, SpeechError> check_openai_tts_credential_origin(
    const domain::model::Settings& settings) {
  const auto& openai = settings.speech.openai;
  // The base URL, the saved origin, the key slot and the message must all switch together, or a
  // key would be compared with the address of the other service.
  const bool reuse = openai.reuse_summary_credentials;
  const std::string& base = reuse ? settings.summary.base_url : openai.base_url;
  const std::optional<std::string>& stored = reuse ? settings.summary.credential_origin : openai.credential_origin;
  const std::string slot = reuse ? "summary" : "tts_openai";
  const std::string_view mismatch = reuse ? "AI 摘要服务地址已更换，请先在 AI 摘要中重新保存对应的 API Key"
                                          : "OpenAI TTS 服务地址已更换，请为新地址重新保存对应的 API Key";
  auto url = domain::url::parse_url(domain::content::trim(base));
  if (!url || !url->has_host() || url->opaque_path) return std::unexpected(permanent("OpenAI TTS URL is invalid"));
  // Plain HTTP would send the key unencrypted, so it is accepted only for local hosts.
  if (url->scheme != "https" && !(url->scheme == "http" && is_local_provider_host(url->host_text()))) {
    return std::unexpected(permanent("OpenAI TTS URL requires HTTPS, except for a local server"));
  }
  if (url->has_credentials() || url->fragment) {
    return std::unexpected(permanent("OpenAI TTS URL cannot contain credentials or a fragment"));
  }
  std::string path = url->path_text();
  while (path.ends_with('/')) path.pop_back();
  // Lets a chat base URL serve for speech as well: "/v1/chat/completions" is cut to "/v1" and
  // becomes "/v1/audio/speech". An empty path gets the full default, and a path already ending in
  // "/audio/speech" is kept.
  if (path.size() >= 17 && path.ends_with("/chat/completions")) path.resize(path.size() - 17);
  if (path.empty()) {
    path = "/v1/audio/speech";
  } else if (!(path.size() >= 13 && path.ends_with("/audio/speech"))) {
    path += "/audio/speech";
  }
  std::vector<std::string> segments;
  // Starts after the leading slash and cuts at each further one: "/v1/audio/speech" gives "v1",
  // "audio" and "speech".
  for (std::size_t start = 1; start <= path.size();) {
    const auto slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  url->path = std::move(segments);
  if (stored) {
    const std::string_view wanted = domain::content::trim(*stored);
    // Compares origins, not whole URLs: editing the path keeps the key usable, while another
    // scheme, host or port asks for it to be saved again. A blank saved origin is not compared.
    if (!wanted.empty() && url->origin() != std::optional<std::string>(std::string(wanted))) {
      return std::unexpected(permanent(std::string(mismatch)));
    }
  }
  return OpenAiSpeechEndpoint{url->href(), slot};
}

// Expects the URL as normalised by check_openai_tts_credential_origin, because the path must match
// exactly. An explicit port or a URL that does not parse means false, and so the HTTP route.
bool is_official_openai_speech_model(std::string_view endpoint_url, std::string_view model) {
  auto url = domain::url::parse_url(endpoint_url);
  if (!url || url->scheme != "https" || url->host_text() != kOpenAiOfficialHost || url->port) return false;
  if (url->path_text() != "/v1/audio/speech") return false;
  const std::string_view trimmed = domain::content::trim(model);
  for (std::string_view known : kKnownModels) {
    if (trimmed == known) return true;
  }
  return false;
}

Value openai_tts_request_body(const domain::model::Settings& settings, std::string_view language,
                              std::string_view trimmed_text) {
  const auto& openai = settings.speech.openai;
  const auto [voice, speed] = openai_voice_profile(openai, language);
  Object body;
  body["input"] = std::string(trimmed_text);
  const std::string_view instructions = domain::content::trim(openai.instructions);
  // Instructions are sent only to models whose name contains "4o-mini-tts"; for "tts-1" they are
  // left out without an error.
  if (!instructions.empty() && openai.model.find("4o-mini-tts") != std::string::npos) {
    body["instructions"] = std::string(instructions);
  }
  body["model"] = std::string(domain::content::trim(openai.model));
  body["response_format"] = "mp3";
  // Widening a float brings in noise, so 1.1F would be written as about 1.10000002. Rounding to
  // two decimals sends 1.1.
  body["speed"] = std::round(static_cast<double>(speed) * 100.0) / 100.0;
  body["voice"] = std::string(domain::content::trim(voice));
  return Value(std::move(body));
}

// Looks at the body before the general status rules, because an exhausted quota can arrive as a
// 429, which alone would count as temporary. If the body is not JSON, the status decides by
// itself.
SpeechError openai_tts_error_text(std::uint16_t status, std::string_view body) {
  if (status == 402) return {"OpenAI TTS 余额或额度不足（HTTP 402）", SpeechErrorKind::kBilling};
  if (auto parsed = domain::json::parse(body)) {
    const std::string code = domain::text::ascii_lowercase(string_at(*parsed, "error", "code").value_or(""));
    const std::string type = domain::text::ascii_lowercase(string_at(*parsed, "error", "type").value_or(""));
    if (code == "insufficient_quota" || code == "billing_not_active" || code == "billing_hard_limit_reached" ||
        type == "insufficient_quota" || type == "billing_hard_limit_reached") {
      return {"OpenAI TTS 额度不足或账户余额已耗尽", SpeechErrorKind::kBilling};
    }
  }
  const std::string shown = "（HTTP " + std::to_string(status) + "）";
  switch (status) {
    case 400:
    case 404:
    case 413:
    case 422: return permanent("OpenAI TTS 请求参数或模型无效" + shown);
    case 401:
    case 403: return permanent("OpenAI TTS 认证失败" + shown);
    default: break;
  }
  // Timeouts, rate limits and server errors are temporary. A status that no rule names, such as
  // 409, ends up permanent.
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
    return temporary("OpenAI TTS 暂不可用或请求受限" + shown);
  }
  return permanent("OpenAI TTS 返回错误" + shown);
}

boost::asio::awaitable<SpeechResult> openai_tts_synthesize(std::string api_key, std::string language,
                                                           std::string text, domain::model::Settings settings,
                                                           OpenAiSpeechTransport transport) {
  // The limit applies to characters of the trimmed text, not bytes, and the same count is later
  // reported as usage. Text of blanks only is refused as empty.
  const std::string trimmed(domain::content::trim(text));
  const std::size_t chars = domain::content::char_count(trimmed);
  if (chars == 0 || chars > 10000) {
    co_return std::unexpected(permanent("Speech text must contain between 1 and 10,000 characters"));
  }
  const auto& openai = settings.speech.openai;
  const auto [voice, speed] = openai_voice_profile(openai, language);
  if (domain::content::trim(openai.model).empty() || domain::content::trim(voice).empty()) {
    co_return std::unexpected(permanent("OpenAI TTS model and voice are required"));
  }
  // NaN fails both range comparisons and would slip through, hence the separate test for finite
  // values. Both ends of the range are allowed.
  if (!std::isfinite(speed) || speed < 0.25F || speed > 4.0F) {
    co_return std::unexpected(permanent("OpenAI TTS speed must be between 0.25 and 4.0"));
  }
  // Must come before either route uses the key, since this is where a key saved for another
  // address is stopped.
  auto endpoint = check_openai_tts_credential_origin(settings);
  if (!endpoint) co_return std::unexpected(endpoint.error());

  SpeechResult audio;
  if (is_official_openai_speech_model(endpoint->url, openai.model)) {
    // Calling an empty std::function would throw, so a missing session is turned into an ordinary
    // error.
    if (!transport.realtime) co_return std::unexpected(temporary("OpenAI Realtime connection failed"));
    audio = co_await transport.realtime(std::move(api_key), language, trimmed, settings);
  } else {
    auto client = transport.client ? Result<HttpClient>(*transport.client) : provider_http_client();
    if (!client) co_return std::unexpected(temporary(client.error().message()));
    HttpRequest request;
    request.url = endpoint->url;
    request.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
    request.body = domain::json::to_text(openai_tts_request_body(settings, language, trimmed));
    request.max_response_bytes = kOpenAiAudioLimit;
    request.error_body_limit = kOpenAiErrorBodyLimit;
    // Overwrites this parameter with zeros once the header has been built from it. Moved any
    // earlier, it would send a blanked key.
    api_key.assign(api_key.size(), '\0');
    HttpOutcome outcome = co_await client->post(std::move(request));
    if (auto* failure = std::get_if<HttpTransportFailure>(&outcome)) {
      // Tested before the timeout flag, so a timeout after the response head has arrived is
      // reported as a broken audio stream.
      if (failure->head_received) co_return std::unexpected(temporary("Could not read OpenAI TTS audio stream"));
      if (failure->timeout) co_return std::unexpected(temporary("OpenAI TTS request timed out"));
      co_return std::unexpected(temporary("Could not connect to OpenAI TTS; check its URL and network connection"));
    }
    if (auto* status = std::get_if<HttpStatusFailure>(&outcome)) {
      co_return std::unexpected(openai_tts_error_text(static_cast<std::uint16_t>(status->status), status->body));
    }
    if (std::holds_alternative<HttpTooLarge>(outcome)) {
      co_return std::unexpected(temporary("OpenAI TTS audio exceeded 20 MB"));
    }
    // The failure forms have been handled above. An outcome of any further type would make
    // std::get throw here.
    std::string bytes = std::move(std::get<HttpAnswer>(outcome).body);
    if (bytes.empty()) co_return std::unexpected(temporary("OpenAI TTS returned empty audio"));
    // Catches a successful answer that is not audio, such as an error page. Only this route is
    // checked for MP3, as the realtime session delivers WAV.
    if (!platform::audio::read_mp3(bytes)) co_return std::unexpected(permanent("OpenAI TTS returned invalid MP3 audio"));
    audio = std::move(bytes);
  }
  // Usage is reported for both routes, but only once there is audio; failed requests are not
  // counted.
  if (audio) {
    report_speech_usage("openai", chars);
  }
  co_return audio;
}

boost::asio::awaitable<SpeechResult> OpenAiSpeech::synthesize(const domain::model::Settings& settings,
                                                              std::string api_key, std::string language,
                                                              std::string text) const {
  // Not a coroutine itself: settings and transport_ are copied into the by-value parameters of the
  // called one, so the returned awaitable does not depend on the caller's settings or on this
  // object.
  return openai_tts_synthesize(std::move(api_key), std::move(language), std::move(text), settings, transport_);
}

}  // namespace vurn::integrations::speech
