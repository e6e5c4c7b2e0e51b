/*
 * Saves or removes one provider credential and brings everything that depends on it into line.
 * save_secret classifies the name, checks the value and endpoint for that kind, and collects key,
 * origin binding and changed settings in one CredentialSave for the store. Only after the store
 * has accepted it are the settings in memory changed and the workers and clients notified. The
 * credential lock is held from before the endpoint checks to the end, and the operation lock is
 * taken inside it for short reads.
 */
#include "app/core/secrets/save_secret.h"

#include <array>
#include <utility>

#include "app/history/history_guard.h"
#include "domain/json/record.h"
#include "domain/minimax/minimax_key_scope.h"
#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/model/calendar_ics_url.h"
#include "domain/text/white_space.h"
#include "domain/url/url_origin.h"
#include "storage/config/config_store.h"
#include "storage/config/credential_variable.h"
#include "storage/config/minimax_key_origin.h"
#include "storage/stores/credentials/save_provider_credential.h"
#include "storage/stores/meta/values.h"

namespace vurn::app::core {

namespace json = domain::json;
using domain::model::Settings;
using storage::db_credentials::CredentialSave;
using storage::db_credentials::OriginBinding;

namespace {

// The kind decides the extra work of a save: a site key is stored under a name made from its
// origin, a bound key records the origin it was saved for, and a calendar link replaces the one in
// the settings.
enum class Kind { minimax_site, origin_bound, calendar };

std::optional<Kind> classify(std::string_view name) {
  for (std::string_view site : {"minimax", "minimax_cn", "minimax_global", "minimax_custom"}) {
    if (name == site) return Kind::minimax_site;
  }
  for (std::string_view bound : {"summary", "summary_fallback", "tts_openai"}) {
    if (name == bound) return Kind::origin_bound;
  }
  if (name == "calendar_ics") return Kind::calendar;
  return std::nullopt;
}



// None when the URL yields no origin, and for names that have no bound endpoint, such as
// "calendar_ics".
std::optional<std::string> endpoint_origin(const Settings& settings, std::string_view name) {
  if (name == "summary") return domain::url::url_origin(settings.summary.base_url);
  if (name == "tts_openai") return domain::url::url_origin(settings.speech.openai.base_url);
  if (name == "summary_fallback") {
    return domain::url::url_origin(domain::model::effective_fallback_base_url(settings.summary));
  }
  return std::nullopt;
}

// Expects an origin-bound name: whatever is not one of the two summary slots gets the speech
// field. The reference points into `settings` and must not outlive it.
std::optional<std::string>& recorded_origin(Settings& settings, std::string_view name) {
  if (name == "summary") return settings.summary.credential_origin;
  if (name == "summary_fallback") return settings.summary.fallback_credential_origin;
  return settings.speech.openai.credential_origin;
}

// The stored settings (the in-force copy without file configuration) and
// the settings in force, read under the operation lock.
struct SettingsPair {
  Settings stored;
  Settings in_force;
};
boost::asio::awaitable<Result<SettingsPair>> read_settings_pair(SecretServices services) {
  // One hold of the lock covers both reads, so the two copies belong together. It is released on
  // return, before the caller writes anything.
  auto held = co_await services.operation_lock.lock();
  if (!held) co_return std::unexpected(held.error());
  auto in_force = co_await services.settings.copy();
  if (!in_force) co_return std::unexpected(in_force.error());
  // Without a configuration store the settings in force serve as both halves.
  if (!services.db.config_store()) co_return SettingsPair{*in_force, *in_force};
  auto stored = co_await storage::db::load_settings(services.db);
  if (!stored) co_return std::unexpected(stored.error());
  co_return SettingsPair{std::move(*stored), std::move(*in_force)};
}

// The store name of a MiniMax site key, after checking that the site's
// endpoint is still the one the client showed.
boost::asio::awaitable<Result<std::string>> minimax_store_name(SecretServices services, std::string_view name,
                                                               const std::optional<std::string>& expected_origin) {
  std::optional<std::string_view> given;
  if (expected_origin) given = *expected_origin;
  auto scope = domain::check_minimax_key_scope(name, given);
  if (!scope) co_return std::unexpected(scope.error());
  auto in_force = co_await services.settings.copy();
  if (!in_force) co_return std::unexpected(in_force.error());
  auto endpoint = domain::model::resolve_minimax_site_url(in_force->speech, name);
  if (!endpoint) co_return fail(kNoMinimaxEndpointText);
  auto origin = domain::url::url_origin(*endpoint);
  if (!origin) co_return fail(kInvalidMinimaxEndpointText);
  // `scope` is the origin the client's request names, `origin` the one configured now. If the
  // endpoint was edited in between, the key would be filed under an address the user did not see.
  if (*origin != *scope) co_return fail(kMinimaxEndpointChangedText);
  auto store = services.db.config_store();
  if (!store || !store->environment()) co_return fail(storage::db_credentials::kManagedProviderStorageUnavailableText);
  auto key = storage::minimax_key_origin(*store->environment(), *scope);
  if (!key) co_return std::unexpected(key.error());
  // A key set in the launch environment is refused here, before anything is written.
  if (key->origin == storage::kProcessEnvOrigin) {
    co_return fail(storage::db_credentials::kLaunchEnvironmentCredentialText);
  }
  // The name depends on the origin alone, so two sites whose endpoints share an origin share one
  // stored key.
  co_return domain::minimax_origin_secret_name(*scope);
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> configured_endpoint_origin(SecretServices services, std::string name) {
  auto in_force = co_await services.settings.copy();
  if (!in_force) co_return std::nullopt;
  co_return endpoint_origin(*in_force, name);
}

void notify_credentials_changed(SecretServices services, bool changed) {
  if (changed) {
    // The generation moves before the waiters are woken, so they start over under the new one.
    services.refresh.request();
    services.refresh.mail_changed.notify_all();
    services.refresh.wake.notify_all();
  }
  services.notify_changed();
}

boost::asio::awaitable<Result<json::Value>> save_secret(SecretServices services, const control::RequestContext* caller,
                                                      std::string name, std::optional<std::string> value,
                                                      std::optional<std::string> expected_origin,
                                                      std::optional<std::uint64_t> expected_revision) {
  if (auto open = co_await history::history_unlocked(services.delivery, services.clock(), caller); !open) co_return std::unexpected(open.error());
  const std::optional<Kind> kind = classify(name);
  if (!kind) co_return fail(kUnknownCredentialText);
  // Three cases follow from here: text saves a key, no value removes it, and a value of white
  // space only is `blank` below.
  const bool given = value && !domain::text::is_blank(*value);
  if (*kind == Kind::calendar && given) {
    auto link = domain::model::validate_calendar_ics_url(*value);
    if (!link) co_return std::unexpected(link.error());
    // The normalised link replaces the typed one, so that is the form stored.
    value = std::move(*link);
  }
  auto held = co_await services.settings.credential_lock.lock();
  if (!held) co_return std::unexpected(held.error());

  CredentialSave save;
  save.name = name;
  save.value = value;
  std::optional<std::string> new_origin;
  const bool blank = value && !given;
  // A blank value skips the origin work: binding and settings stay as they are, and the value goes
  // to the store unchanged.
  if (*kind == Kind::origin_bound && !blank) {
    const std::optional<std::string> configured = co_await configured_endpoint_origin(services, name);
    if (expected_origin && !domain::text::is_blank(*expected_origin)) {
      auto expected = domain::url::url_origin(*expected_origin);
      if (!expected) co_return fail(kInvalidEndpointOriginText);
      // Both sides are compared as origins, so a path in the expected address makes no difference.
      // With no configured origin this is a mismatch too.
      if (expected != configured) co_return fail(kEndpointChangedText);
    }
    if (given) new_origin = configured;
    // A removal leaves `new_origin` empty and so drops the recorded origin along with the key.
    save.origin = new_origin ? OriginBinding::set(*new_origin) : OriginBinding::remove();
    auto settings = co_await read_settings_pair(services);
    if (!settings) co_return std::unexpected(settings.error());
    std::optional<std::string>& stored_origin = recorded_origin(settings->stored, name);
    // Settings join the save only if one of the two copies records another origin. `stored_origin`
    // refers into `settings->stored`, so the assignment must come before the move.
    if (stored_origin != new_origin || recorded_origin(settings->in_force, name) != new_origin) {
      stored_origin = new_origin;
      save.settings = std::move(settings->stored);
    }
  }
  if (*kind == Kind::calendar && given) {
    auto settings = co_await read_settings_pair(services);
    if (!settings) co_return std::unexpected(settings.error());
    // A link left in the settings would come back into force once the credential is gone, so it is
    // cleared in the same save.
    if (!domain::text::is_blank(settings->stored.calendar_ics_url) || !domain::text::is_blank(settings->in_force.calendar_ics_url)) {
      settings->stored.calendar_ics_url.clear();
      save.settings = std::move(settings->stored);
    }
  }
  if (*kind == Kind::minimax_site) {
    auto store_name = co_await minimax_store_name(services, name, expected_origin);
    if (!store_name) co_return std::unexpected(store_name.error());
    save.name = std::move(*store_name);
  }
  // Checked again by the store, inside its transaction and under the
  // credential lock: the router's earlier check cannot see a save that
  // another request makes after it.
  save.expected_revision = expected_revision;
  // Noted now, because `save` is moved into the store call on the next line.
  const bool settings_stored = save.settings.has_value();
  auto state = co_await storage::db_credentials::save_provider_credential(services.db, std::move(save));
  if (!state) co_return std::unexpected(state.error());

  if (settings_stored && *kind == Kind::origin_bound) {
    auto guard = co_await await_settings_lock(services.settings);
    // The settings in memory follow only after the store has succeeded, so a failed save leaves
    // them as they were.
    if (guard) recorded_origin(*guard->settings, name) = new_origin;
  }
  if (*kind == Kind::calendar && given) {
    bool cleared = false;
    // The guard ends with this statement, so the lock is free again before clients are notified.
    if (auto guard = co_await await_settings_lock(services.settings); guard && !guard->settings->calendar_ics_url.empty()) {
      guard->settings->calendar_ics_url.clear();
      cleared = true;
    }
    if (cleared) services.notify_changed();
    // Wakes the workers even if no old link was cleared, since the new link itself needs a fetch.
    services.refresh.wake.notify_all();
  } else if (settings_stored) {
    services.notify_changed();
  }
  notify_credentials_changed(services, state->mail_changed);
  // Each successful save lifts a recorded speech billing block, whichever slot it was for.
  if (auto delivery = co_await services.delivery.lock()) (*delivery)->tts_billing_blocked.reset();
  co_return json::to_value(*state);
}

}  // namespace vurn::app::core
