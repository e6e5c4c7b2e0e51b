#include "integrations/speech/minimax_speech.h"

#include "domain/text/case_mapping.h"
#include "domain/content/utf8_text.h"
#include "integrations/http/provider_request.h"
#include "integrations/http/provider_url.h"
#include "platform/audio/mp3.h"

#include <cmath>
#include <set>

namespace vurn::integrations::speech {
namespace {

using domain::json::Array;
using domain::json::Object;
using domain::json::Value;

SpeechError permanent(std::string message) { return {std::move(message), SpeechErrorKind::kPermanent}; }
SpeechError temporary(std::string message) { return {std::move(message), SpeechErrorKind::kTemporary}; }

double two_decimals(float value) { return std::round(static_cast<double>(value) * 100.0) / 100.0; }

const Value* at(const Value& root, std::string_view first, std::string_view second) {
  const Value* v = root.find(first);
  return v == nullptr ? nullptr : v->find(second);
}

std::optional<std::int64_t> as_i64(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == Value::Kind::kSigned) return v->as_signed();
  if (v->kind() == Value::Kind::kUnsigned && v->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->as_unsigned());
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

SpeechError from_provider_error(const ProviderError& error) {
  if (contains(error.message, "HTTP 402")) {
    return {"MiniMax 语音余额或额度不足（HTTP 402）", SpeechErrorKind::kBilling};
  }
  switch (error.kind) {
    case ProviderErrorKind::Timeout:
    case ProviderErrorKind::Connection:
    case ProviderErrorKind::RateLimited:
    case ProviderErrorKind::Unavailable: return temporary(error.message);
    default: return permanent(error.message);
  }
}

}  // namespace

std::vector<std::string> pronunciation_entries_for_language(const domain::model::PronunciationDictionary& dict,
                                                            std::string_view language) {
  std::vector<domain::model::PronunciationRule> rules = dict.rules;
  if (rules.empty()) {
    for (const std::string& tone : dict.tone) {
      const auto slash = tone.find('/');
      if (slash == std::string::npos) continue;
      rules.push_back({tone.substr(0, slash), tone.substr(slash + 1), "all"});
    }
  }
  std::set<std::string, std::less<>> own_words;
  for (const auto& rule : rules) {
    if (rule.scope == language) own_words.emplace(domain::content::trim(rule.word));
  }
  std::vector<std::string> entries;
  for (const auto& rule : rules) {
    const bool own = rule.scope == language;
    const bool general = rule.scope == "all" && !own_words.contains(domain::content::trim(rule.word));
    if (own || general) entries.push_back(rule.word + "/" + rule.pronunciation);
  }
  return entries;
}

Value minimax_request_body(const domain::model::SpeechSettings& speech, std::string_view language,
                           std::string_view trimmed_text) {
  Object audio;
  audio["bitrate"] = std::uint64_t{128000};
  audio["channel"] = std::uint64_t{1};
  audio["format"] = "mp3";
  audio["sample_rate"] = std::uint64_t{32000};
  Object voice;
  voice["pitch"] = std::int64_t{speech.pitch};
  voice["speed"] = two_decimals(speech.speed);
  voice["voice_id"] = speech.voice_id;
  voice["vol"] = std::uint64_t{1};
  Object body;
  body["audio_setting"] = Value(std::move(audio));
  body["language_boost"] = "auto";
  body["model"] = speech.model;
  body["output_format"] = "hex";
  const auto entries = pronunciation_entries_for_language(speech.pronunciation_dict, language);
  if (!entries.empty()) {
    Array tone;
    for (const auto& e : entries) tone.emplace_back(e);
    Object dict;
    dict["tone"] = Value(std::move(tone));
    body["pronunciation_dict"] = Value(std::move(dict));
  }
  body["stream"] = false;
  body["text"] = std::string(trimmed_text);
  body["voice_setting"] = Value(std::move(voice));
  return Value(std::move(body));
}

SpeechResult minimax_parse_response(const Value& answer) {
  const auto code = as_i64(at(answer, "base_resp", "status_code"));
  if (!code) return std::unexpected(temporary("MiniMax response is missing its business status"));
  if (*code != 0) {
    const Value* msg = at(answer, "base_resp", "status_msg");
    const std::string lower = msg != nullptr && msg->is_string() ? domain::text::ascii_lowercase(msg->as_string()) : std::string();
    const bool balance = *code == 1008 || *code == 2056 || contains(lower, "insufficient balance") ||
                         contains(lower, "insufficient_balance") || contains(lower, "arrears") ||
                         contains(lower, "balance") || contains(lower, "quota");
    if (balance) {
      return std::unexpected(
          SpeechError{"MiniMax 语音余额或额度不足（状态码 " + std::to_string(*code) + "）", SpeechErrorKind::kBilling});
    }
    return std::unexpected(temporary("MiniMax synthesis failed (business status " + std::to_string(*code) + ")"));
  }
  const auto status = as_i64(at(answer, "data", "status"));
  if (!status || *status != 2) {
    return std::unexpected(temporary("MiniMax did not return a completed non-streaming audio result"));
  }
  const Value* format = at(answer, "extra_info", "audio_format");
  if (format != nullptr && !(format->is_string() && format->as_string() == "mp3")) {
    return std::unexpected(permanent("MiniMax returned a format other than the requested MP3"));
  }
  const Value* audio = at(answer, "data", "audio");
  if (audio == nullptr || !audio->is_string() || audio->as_string().empty()) {
    return std::unexpected(temporary("MiniMax returned empty audio"));
  }
  const std::string& hex = audio->as_string();
  if (hex.size() > kMiniMaxAudioHexLimit) return std::unexpected(temporary("MiniMax audio exceeded 20 MB"));
  if (hex.size() % 2 != 0) return std::unexpected(temporary("MiniMax returned malformed audio encoding"));
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(temporary("MiniMax returned malformed audio encoding"));
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (!platform::audio::read_mp3(bytes)) return std::unexpected(temporary("MiniMax returned invalid MP3 audio"));
  return bytes;
}

boost::asio::awaitable<SpeechResult> minimax_synthesize(domain::model::Settings settings, std::string api_key,
                                                        std::string language, std::string text) {
  const std::string_view trimmed = domain::content::trim(text);
  const std::size_t chars = domain::content::char_count(trimmed);
  if (chars == 0 || chars > 10000) {
    co_return std::unexpected(permanent("Speech text must contain between 1 and 10,000 characters"));
  }
  const auto& speech = settings.speech;
  if (domain::content::trim(speech.model).empty() || domain::content::trim(speech.voice_id).empty()) {
    co_return std::unexpected(permanent("MiniMax model and voice ID are required"));
  }
  if (!std::isfinite(speech.speed) || speech.speed < 0.5F || speech.speed > 2.0F || speech.pitch < -12 ||
      speech.pitch > 12) {
    co_return std::unexpected(permanent("MiniMax speed must be 0.5–2 and pitch must be -12–12"));
  }
  auto url = validate_provider_url(speech.base_url, "t2a_v2");
  if (!url) co_return std::unexpected(permanent(url.error().message()));
  auto client = provider_http_client();
  if (!client) co_return std::unexpected(temporary(client.error().message()));
  Value body = minimax_request_body(speech, language, trimmed);
  auto answer = co_await provider_request(*client, std::move(*url), std::move(api_key), std::move(body),
                                          kMiniMaxAnswerLimit);
  if (!answer) co_return std::unexpected(from_provider_error(answer.error()));
  auto audio = minimax_parse_response(*answer);
  if (!audio) co_return audio;
  report_speech_usage("minimax", chars);
  co_return audio;
}

boost::asio::awaitable<SpeechResult> MiniMaxSpeech::synthesize(const domain::model::Settings& settings,
                                                               std::string api_key, std::string language,
                                                               std::string text) const {
  return minimax_synthesize(settings, std::move(api_key), std::move(language), std::move(text));
}

}  // namespace vurn::integrations::speech
