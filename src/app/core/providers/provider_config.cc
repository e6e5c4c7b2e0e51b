/*
 * Finds provider credentials and turns the settings into provider configurations and fingerprints.
 * Lookups split on whether a configuration store is installed: with one, keys come from its
 * environment, without one from the secret reader. The MiniMax speech key belongs to an endpoint
 * and is found by address instead of slot. The functions that take ProviderServices ask for the
 * operation lock before they copy the settings, and keep it until the lookups are done.
 */
#include "app/core/providers/provider_config.h"

#include "domain/content/utf8_text.h"
#include "domain/minimax/minimax_origin_secret_name.h"
#include "storage/config/config_store.h"
#include "storage/config/minimax_key_origin.h"
#include "storage/config/secrets.h"
#include "storage/stores/credentials/provider_credential_kind.h"

namespace vurn::app::core {
namespace {

std::optional<std::string> non_blank(std::optional<std::string> value) {
  // Only the test trims: " k " is returned with its spaces, while a value of blanks alone becomes
  // no value.
  if (!value || domain::content::trim(*value).empty()) return std::nullopt;
  return value;
}

// The environment of the installed configuration store, or null.
const storage::Environment* managed_environment(const storage::Database& db) {
  const auto& store = db.config_store();
  return store ? store->environment().get() : nullptr;
}

}  // namespace

Result<std::optional<std::string>> read_credential(const storage::Database& db, std::string_view slot) {
  const storage::Environment* env = managed_environment(db);
  // Without a store there is no environment: read_secret names the fault.
  if (env == nullptr) return storage::read_secret(nullptr, slot);
  auto variable = storage::db_credentials::provider_credential_kind(slot);
  // A slot without a variable is an error, whereas a known slot whose variable is missing or blank
  // gives an empty optional.
  if (!variable) return fail("未知凭据类型");
  return non_blank(env->get(*variable));
}

Result<std::optional<std::string>> speech_credential_for_settings(const storage::Database& db,
                                                                  const domain::model::Settings& settings,
                                                                  std::string_view slot) {
  // For other providers the slot names the key. For MiniMax the slot is ignored and the endpoint
  // decides, so changing the address can select a different key.
  if (settings.speech.provider != "minimax") return read_credential(db, slot);
  const std::string& endpoint = settings.speech.base_url;
  if (const storage::Environment* env = managed_environment(db)) {
    auto key = storage::minimax_key_origin(*env, endpoint);
    if (!key) return std::unexpected(key.error());
    return non_blank(std::move(key->value));
  }
  // Without an environment the secret's name is derived from the endpoint, which keeps the key
  // tied to its address here as well.
  auto name = domain::minimax_origin_secret_name(endpoint);
  if (!name) return std::unexpected(name.error());
  return storage::read_secret(nullptr, *name);
}

integrations::CredentialLookup credential_lookup(const storage::Database& db) {
  // The closure holds its own copy of `db`, so it does not depend on the caller's reference
  // staying alive.
  return [db](std::string_view slot) { return read_credential(db, slot); };
}

bool credential_from_launch(const storage::Database& db, std::string_view slot) {
  return storage::secret_origin(managed_environment(db), slot) == storage::kOriginProcessEnv;
}

// Clears the recorded origin of a key that comes from the process environment, each slot on its
// own: if only "summary" comes from there, the fallback's origin stays. The argument is a copy, so
// the caller's settings do not change.
domain::model::Settings summary_settings_for_keys(const storage::Database& db, domain::model::Settings settings) {
  if (credential_from_launch(db, "summary")) settings.summary.credential_origin.reset();
  if (credential_from_launch(db, "summary_fallback")) settings.summary.fallback_credential_origin.reset();
  return settings;
}

std::expected<domain::model::SummaryServiceConfig, integrations::ProviderError> summary_service_for(
    const storage::Database& db, domain::model::Settings settings) {
  return integrations::summary_service_config(summary_settings_for_keys(db, std::move(settings)),
                                              credential_lookup(db));
}

integrations::speech::SpeechKeyLookup speech_key_lookup(const storage::Database& db) {
  // The lookup uses the settings passed to it and not the stored ones, so a caller can ask for a
  // provider that is not selected, as the voice list does.
  return [db](const domain::model::Settings& settings, std::string_view slot) {
    return speech_credential_for_settings(db, settings, slot);
  };
}

boost::asio::awaitable<std::expected<integrations::speech::SpeechProviderConfig, integrations::ProviderError>>
speech_provider_config(ProviderServices services) {
  auto held = co_await services.operation_lock.lock();
  // Lock and settings failures are wrapped as provider errors, so callers handle a single error
  // type.
  if (!held) co_return std::unexpected(integrations::provider_error_from_text(held.error().message()));
  auto copy = co_await services.settings.copy();
  if (!copy) co_return std::unexpected(integrations::provider_error_from_text(copy.error().message()));
  co_return integrations::speech::resolve_speech_credential(*copy, speech_key_lookup(services.db));
}

boost::asio::awaitable<std::string> speech_fingerprint(ProviderServices services) {
  auto held = co_await services.operation_lock.lock();
  auto copy = co_await services.settings.copy();
  // There is no error to return here, so a failed settings copy yields the fingerprint of default
  // settings.
  co_return integrations::speech::speech_fingerprint_for_settings(copy ? *copy : domain::model::Settings{},
                                                                  speech_key_lookup(services.db));
}

boost::asio::awaitable<std::string> summary_service(ProviderServices services) {
  auto held = co_await services.operation_lock.lock();
  auto copy = co_await services.settings.copy();
  // Applies the same origin rule as summary_service_for, so that the fingerprint describes the
  // settings the service configuration is built from.
  co_return integrations::summary_service_fingerprint(
      summary_settings_for_keys(services.db, copy ? std::move(*copy) : domain::model::Settings{}),
      credential_lookup(services.db));
}

}  // namespace vurn::app::core
