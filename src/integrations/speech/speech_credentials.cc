#include "integrations/speech/speech_credentials.h"

#include "domain/content/utf8_text.h"
#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/model/legacy_speech_settings_json.h"
#include "domain/operation/fingerprint.h"
#include "integrations/speech/openai_speech.h"
#include "integrations/speech/registry.h"
#include "storage/stores/credentials/voice_test_signature_matches.h"
#include "storage/stores/meta/values.h"

namespace vurn::integrations::speech {
namespace {

using domain::model::Settings;

constexpr std::string_view kVoiceTestPrefix = "voice_site_test:";

ProviderError resolution_error(std::string message) {
  return ProviderError{std::nullopt, std::move(message), ProviderErrorKind::Configuration};
}

bool blank(const std::optional<std::string>& key) { return !key || domain::content::trim(*key).empty(); }

std::string trimmed(std::string_view text) { return std::string(domain::content::trim(text)); }

}  // namespace

std::optional<std::string_view> required_speech_credential_slot(const Settings& settings) {
  const std::string& provider = settings.speech.provider;
  if (provider == "minimax" || provider == "openai") return domain::model::speech_credential_slot(settings.speech);
  return std::nullopt;
}

std::string speech_fingerprint(std::string_view provider, std::string_view endpoint,
                               const std::optional<std::string>& key) {
  std::string text = std::string(provider) + ":" + std::string(endpoint) + ":";
  if (!blank(key)) text += domain::operation::sha256_hex(*key);
  return domain::operation::sha256_hex(text);
}

std::string speech_fingerprint_endpoint(const Settings& settings) {
  const auto& speech = settings.speech;
  if (speech.provider != "openai") return trimmed(speech.base_url);
  return trimmed(speech.openai.reuse_summary_credentials ? settings.summary.base_url : speech.openai.base_url);
}

std::string speech_fingerprint_for_settings(const Settings& settings, const SpeechKeyLookup& keys) {
  std::optional<std::string> key;
  if (auto slot = required_speech_credential_slot(settings)) {
    if (auto read = keys(settings, *slot); read) key = std::move(*read);
  }
  return speech_fingerprint(settings.speech.provider, speech_fingerprint_endpoint(settings), key);
}

std::expected<SpeechProviderConfig, ProviderError> resolve_speech_credential(const Settings& settings,
                                                                             const SpeechKeyLookup& keys) {
  const std::string& provider = settings.speech.provider;
  if (!SpeechRegistry::contains(provider)) {
    return std::unexpected(resolution_error("Unsupported speech provider: " + provider));
  }
  std::optional<std::string> key;
  if (provider == "openai") {
    auto endpoint = check_openai_tts_credential_origin(settings);
    if (!endpoint) return std::unexpected(resolution_error(endpoint.error().message));
    auto read = keys(settings, endpoint->slot);
    if (!read) return std::unexpected(resolution_error(read.error().message()));
    if (blank(*read)) {
      return std::unexpected(resolution_error(settings.speech.openai.reuse_summary_credentials
                                                  ? "AI 摘要 API Key 尚未配置，无法复用给 OpenAI TTS"
                                                  : "OpenAI TTS API Key 尚未配置"));
    }
    key = std::move(*read);
  } else if (provider == "minimax") {
    auto read = keys(settings, domain::model::speech_credential_slot(settings.speech));
    if (!read) return std::unexpected(resolution_error(read.error().message()));
    if (blank(*read)) return std::unexpected(resolution_error(kMiniMaxKeyMissingText));
    key = std::move(*read);
  }
  SpeechProviderConfig config{settings, std::move(key), {}};
  config.fingerprint = speech_fingerprint(provider, speech_fingerprint_endpoint(settings), config.api_key);
  return config;
}

Result<std::string> voice_test_key(const Settings& settings) {
  const auto& speech = settings.speech;
  if (speech.provider == "system") return std::string(kVoiceTestPrefix) + "system";
  if (speech.provider == "minimax") {
    auto name = domain::minimax_origin_secret_name(speech.base_url);
    if (!name) return fail("无效的 MiniMax 服务地址");
    return std::string(kVoiceTestPrefix) + *name;
  }
  return std::string(kVoiceTestPrefix) + std::string(domain::model::speech_credential_slot(speech));
}

std::string sign_voice_test(const domain::model::SpeechSettings& speech, std::string_view key) {
  return domain::model::speech_record_signature(speech, key);
}

boost::asio::awaitable<Result<bool>> voice_test_passed(storage::Database db, Settings settings,
                                                       SpeechKeyLookup keys) {
  const auto& speech = settings.speech;
  if (speech.provider == "system") {
    auto stored = co_await storage::db::meta_value(db, std::string(kVoiceTestPrefix) + "system");
    if (!stored) co_return std::unexpected(stored.error());
    co_return *stored && **stored == sign_voice_test(speech, "");
  }
  auto read = keys(settings, domain::model::speech_credential_slot(speech));
  if (!read || blank(*read)) co_return false;
  const std::string key = std::move(**read);
  auto current_key = voice_test_key(settings);
  if (!current_key) co_return std::unexpected(current_key.error());

  using domain::model::LegacySpeechForm;
  const bool minimax = speech.provider == "minimax";
  const std::string s = sign_voice_test(speech, key);
  const std::string s2 = domain::model::speech_signature_digest(speech.serialize_for_signature(), key);
  // Without the legacy forms (other providers) their places repeat S and S2.
  const std::string l0 =
      minimax ? domain::model::legacy_speech_settings_json(speech, key, LegacySpeechForm::kWithoutOriginalEndpoint) : s;
  const std::string l1 =
      minimax ? domain::model::legacy_speech_settings_json(speech, key, LegacySpeechForm::kWithOriginalEndpoint) : s2;
  const std::string site_key =
      std::string(kVoiceTestPrefix) + std::string(domain::minimax_site(domain::model::minimax_endpoints(speech)));
  auto body = [current = std::move(*current_key), site_key, s, s2, l0, l1](storage::sqlite::Connection& c)
      -> Result<bool> {
    auto stored = storage::db::read_meta(c, current);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return **stored == s;
    return storage::db_credentials::voice_test_signature_matches(c, site_key, {s, s2, l0, l1});
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::integrations::speech
