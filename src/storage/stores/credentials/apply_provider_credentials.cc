/*
 * Copies a key to the environment variable bound to its endpoint's origin. The slot is resolved in
 * stages, from endpoint to origin name to variable, and the key is written only if the variable is
 * still free and, for two of the slots, a recorded voice test matches.
 */
#include "storage/stores/credentials/apply_provider_credentials.h"

#include <string>

#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/model/legacy_speech_settings_json.h"
#include "storage/stores/credentials/provider_credential_kind.h"
#include "storage/stores/credentials/voice_test_signature_matches.h"

namespace vurn::storage::db_credentials {
namespace {

using domain::model::LegacySpeechForm;
using domain::model::SpeechSettings;

bool needs_voice_test(std::string_view slot) { return slot == "minimax" || slot == "minimax_custom"; }

// Whether a recorded voice test used `key` with `endpoint` and these settings.
Result<bool> voice_test_proves(sqlite::Connection& connection, const SpeechSettings& speech,
                               std::string_view slot, const std::string& endpoint, std::string_view key) {
  // Works on a copy so that the signatures describe this endpoint while the caller's settings stay
  // unchanged.
  SpeechSettings candidate = speech;
  candidate.provider = "minimax";
  candidate.base_url = endpoint;
  // The same candidate and key are put into four signature forms, and all four go to one lookup,
  // for example under "voice_site_test:minimax".
  const std::string a = domain::model::speech_record_signature(candidate, key);
  const std::string b = domain::model::speech_signature_digest(candidate.serialize_for_signature(), key);
  const std::string c =
      domain::model::legacy_speech_settings_json(candidate, key, LegacySpeechForm::kWithoutOriginalEndpoint);
  const std::string d =
      domain::model::legacy_speech_settings_json(candidate, key, LegacySpeechForm::kWithOriginalEndpoint);
  return voice_test_signature_matches(connection, "voice_site_test:" + std::string(slot), {a, b, c, d});
}

}  // namespace

Result<void> apply_provider_credentials(sqlite::Connection& connection, Environment& env,
                                        const SpeechSettings& speech, std::string_view slot,
                                        std::string_view key) {
  const auto endpoint = domain::model::resolve_minimax_site_url(speech, slot);
  if (!endpoint) return {};
  const auto name = domain::minimax_origin_secret_name(*endpoint);
  if (!name) return {};
  auto variable = provider_credential_kind(*name);
  if (!variable) return std::unexpected(variable.error());
  // A value already in the document wins over the legacy key. Checking it first also spares the
  // voice test lookup.
  if (env.document_value(*variable)) return {};
  if (needs_voice_test(slot)) {
    auto proven = voice_test_proves(connection, speech, slot, *endpoint, key);
    if (!proven) return std::unexpected(proven.error());
    if (!*proven) return {};
  }
  // The write is only staged here; without commit() it does not take effect.
  auto staged = env.write_env_credential(*variable, std::nullopt, std::string(key));
  if (!staged) return std::unexpected(staged.error());
  staged->commit();
  return {};
}

}  // namespace vurn::storage::db_credentials
