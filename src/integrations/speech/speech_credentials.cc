/*
 * Turns settings plus a key lookup into three things: the provider config for a synthesis, a
 * fingerprint of provider, endpoint and key, and the voice-test check. resolve_speech_credential
 * reports a missing key as a Configuration error, while speech_fingerprint_for_settings swallows
 * lookup errors. For the voice test, voice_test_check gathers the meta key and the signatures
 * without the database, then voice_test_passed moves that check into a database job that compares
 * it with the stored record.
 */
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

// A key of white space counts as missing, but a key that passes is used untrimmed, so " k" and "k"
// have different fingerprints.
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
  // For minimax at address a with no key the hashed text is "minimax:a:"; with a key its 64-digit
  // digest follows, so the key itself does not enter the outer text.
  std::string text = std::string(provider) + ":" + std::string(endpoint) + ":";
  if (!blank(key)) text += domain::operation::sha256_hex(*key);
  return domain::operation::sha256_hex(text);
}

std::string speech_fingerprint_endpoint(const Settings& settings) {
  const auto& speech = settings.speech;
  // The system voice takes this branch too, so speech.base_url is part of its fingerprint.
  if (speech.provider != "openai") return trimmed(speech.base_url);
  return trimmed(speech.openai.reuse_summary_credentials ? settings.summary.base_url : speech.openai.base_url);
}

std::string speech_fingerprint_for_settings(const Settings& settings, const SpeechKeyLookup& keys) {
  std::optional<std::string> key;
  if (auto slot = required_speech_credential_slot(settings)) {
    // A failed read and an absent key both leave key empty, which gives the same fingerprint as no
    // key at all.
    if (auto read = keys(settings, *slot); read) key = std::move(*read);
  }
  return speech_fingerprint(settings.speech.provider, speech_fingerprint_endpoint(settings), key);
}

std::expected<SpeechProviderConfig, ProviderError> resolve_speech_credential(const Settings& settings,
                                                                             const SpeechKeyLookup& keys) {
  const std::string& provider = settings.speech.provider;
  // After this check a provider that matches neither branch below is the system voice, which goes
  // on with no key.
  if (!SpeechRegistry::contains(provider)) {
    return std::unexpected(resolution_error("Unsupported speech provider: " + provider));
  }
  std::optional<std::string> key;
  if (provider == "openai") {
    // The origin check comes before the lookup because it yields the slot to read, and a refused
    // endpoint then causes no key to be read.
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
  // Reads the key from config because the local one was moved into it above.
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

Result<std::optional<VoiceTestCheck>> voice_test_check(const Settings& settings, const SpeechKeyLookup& keys) {
  const auto& speech = settings.speech;
  if (speech.provider == "system") {
    return VoiceTestCheck{std::string(kVoiceTestPrefix) + "system", sign_voice_test(speech, ""), std::nullopt, {}};
  }
  auto read = keys(settings, domain::model::speech_credential_slot(speech));
  if (!read || blank(*read)) return std::optional<VoiceTestCheck>();
  const std::string key = std::move(**read);
  // Runs after the key lookup, so an invalid address with no readable key gives no check instead
  // of an error.
  auto current_key = voice_test_key(settings);
  if (!current_key) return std::unexpected(current_key.error());

  using domain::model::LegacySpeechForm;
  const bool minimax = speech.provider == "minimax";
  std::string s = sign_voice_test(speech, key);
  std::string s2 = domain::model::speech_signature_digest(speech.serialize_for_signature(), key);
  // Without the legacy forms (other providers) their places repeat S and S2.
  std::string l0 =
      minimax ? domain::model::legacy_speech_settings_json(speech, key, LegacySpeechForm::kWithoutOriginalEndpoint) : s;
  std::string l1 =
      minimax ? domain::model::legacy_speech_settings_json(speech, key, LegacySpeechForm::kWithOriginalEndpoint) : s2;
  std::string site_key =
      std::string(kVoiceTestPrefix) + std::string(domain::minimax_site(domain::model::minimax_endpoints(speech)));
  // s is copied twice because it is both the current signature and the first older form; the order
  // s, s2, l0, l1 is the one the record match passes on.
  return VoiceTestCheck{std::move(*current_key), s, std::move(site_key),
                        {s, std::move(s2), std::move(l0), std::move(l1)}};
}

Result<bool> voice_test_record_matches(storage::sqlite::Connection& connection, const VoiceTestCheck& check) {
  auto stored = storage::db::read_meta(connection, check.key);
  if (!stored) return std::unexpected(stored.error());
  // A stored current record decides alone: if its signature differs, the answer is false and the
  // older records are not tried. The system voice has no site_key, so for it an absent record is
  // false too.
  if (*stored || !check.site_key) return *stored && **stored == check.signature;
  const auto& [a, b, c, d] = check.older;
  return storage::db_credentials::voice_test_signature_matches(connection, *check.site_key, {a, b, c, d});
}

boost::asio::awaitable<Result<bool>> voice_test_passed(storage::Database db, Settings settings,
                                                       SpeechKeyLookup keys) {
  auto check = voice_test_check(settings, keys);
  if (!check) co_return std::unexpected(check.error());
  if (!*check) co_return false;
  // The job owns the check, so it holds no reference into this coroutine, and the key lookup has
  // finished before the job starts.
  auto body = [check = std::move(**check)](storage::sqlite::Connection& c) {
    return voice_test_record_matches(c, check);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::integrations::speech
