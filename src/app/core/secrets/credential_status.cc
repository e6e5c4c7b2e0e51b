/*
 * Builds the map of credential states inside one database job and acts on its side result
 * afterwards. The job reads the provider states, then overwrites the MiniMax entries with the
 * state of the key that belongs to each site's current endpoint. Whether a mail binding changed
 * travels beside the states in CredentialRead, and settle_credential_read turns it into a wake-up
 * once the job is over. The public calls differ only in where the speech settings come from,
 * except observe_credential_states, which runs the same reads for their effects.
 */
#include "app/core/secrets/credential_status.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/secrets/save_secret.h"
#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/model/settings_speech.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/credentials/provider_credential_states.h"

namespace vurn::app::core {

namespace json = domain::json;

namespace {

// These names serve both as the site argument of the endpoint lookup and as the keys of the
// entries in the answer.
constexpr std::array<std::string_view, 4> kMinimaxSites = {"minimax", "minimax_cn", "minimax_global",
                                                           "minimax_custom"};

// The entry of a site that has no endpoint, and so no key to look up. It stands in for a real
// state, so that the slot is still present in the answer.
json::Value unconfigured_site() {
  json::Object entry;
  entry.insert_or_assign("configured", json::Value(false));
  entry.insert_or_assign("origin", json::Value(std::string("missing")));
  entry.insert_or_assign("revision", json::Value(std::uint64_t{0}));
  return json::Value(std::move(entry));
}

// Puts each MiniMax site's state, by the key of its endpoint under
// `speech`, into `entries`; stops at the first failure.
Result<void> add_minimax_site_states(storage::sqlite::Connection& connection, const storage::ConfigStore& store,
                                     const domain::model::SpeechSettings& speech, json::Object& entries) {
  for (std::string_view site : kMinimaxSites) {
    auto endpoint = domain::model::resolve_minimax_site_url(speech, site);
    // A site without an endpoint is a normal case, not a failure: it gets the placeholder and the
    // loop goes on. Errors further down end the whole read.
    if (!endpoint) {
      entries.insert_or_assign(std::string(site), unconfigured_site());
      continue;
    }
    auto name = domain::minimax_origin_secret_name(*endpoint);
    if (!name) return std::unexpected(name.error());
    auto entry = storage::db_credentials::minimax_site_credential_state_body(connection, store, *endpoint, *name);
    if (!entry) return std::unexpected(entry.error());
    entries.insert_or_assign(std::string(site), std::move(*entry));
  }
  return {};
}

}  // namespace

CredentialRead read_credential_states(storage::sqlite::Connection& connection, const storage::ConfigStore& store,
                                      const domain::model::SpeechSettings& speech) {
  CredentialRead out;
  // If this read fails, `mail_changed` stays false and the sites are not read at all.
  out.states = storage::db_credentials::provider_credential_states_body(connection, store);
  if (!out.states) return out;
  json::Object& entries = out.states->as_object();
  // The change flag arrives as an extra entry among the slots. It is read before the erase, which
  // invalidates the iterator, and removed so that it does not show up as a slot. A missing or
  // non-boolean entry counts as unchanged.
  const auto changed = entries.find("_mail_changed");
  out.mail_changed = changed != entries.end() && changed->second.is_bool() && changed->second.as_bool();
  if (changed != entries.end()) entries.erase(changed);
  if (auto sites = add_minimax_site_states(connection, store, speech, entries); !sites) {
    // Only the states turn into the error. `mail_changed` keeps its value, so a changed binding is
    // still announced when a site fails.
    out.states = std::unexpected(sites.error());
  }
  return out;
}

boost::asio::awaitable<Result<void>> observe_credential_states(const storage::Database& db,
                                                               domain::model::SpeechSettings speech) {
  std::shared_ptr<storage::ConfigStore> store = db.config_store();
  if (!store) co_return fail(storage::db_credentials::kManagedProviderStorageUnavailableText);
  // The job owns the store pointer and the speech settings, so both last as long as the job does.
  auto body = [store = std::move(store), speech = std::move(speech)](storage::sqlite::Connection& connection) {
    auto states = storage::db_credentials::provider_credential_states_body(connection, *store);
    if (!states) return Result<void>(std::unexpected(states.error()));
    // A site that cannot be read now fails the snapshot that shows it, with its own text.
    json::Object sites;
    storage::discard_result("credential_site_states", add_minimax_site_states(connection, *store, speech, sites));
    return Result<void>{};
  };
  co_return co_await db.call(std::move(body));
}

Result<json::Value> settle_credential_read(SecretServices services, CredentialRead read) {
  // Open mail connections reconnect with the new credentials.
  if (read.mail_changed) notify_credentials_changed(services, true);
  return std::move(read.states);
}

boost::asio::awaitable<Result<json::Value>> credential_states_for_speech(SecretServices services,
                                                                        domain::model::SpeechSettings speech) {
  std::shared_ptr<storage::ConfigStore> store = services.db.config_store();
  if (!store) co_return fail(storage::db_credentials::kManagedProviderStorageUnavailableText);
  auto body = [store = std::move(store),
               speech = std::move(speech)](storage::sqlite::Connection& connection) -> Result<CredentialRead> {
    return read_credential_states(connection, *store, speech);
  };
  // The job answers with a CredentialRead even when its states hold an error. Only a failure of
  // the job itself ends the call here, without a wake-up.
  auto read = co_await services.db.call(std::move(body));
  if (!read) co_return std::unexpected(read.error());
  co_return settle_credential_read(services, std::move(*read));
}

// Works on a copy of the settings in force, so no settings are held while the database job runs.
boost::asio::awaitable<Result<json::Value>> credential_states(SecretServices services) {
  auto settings = co_await services.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  co_return co_await credential_states_for_speech(services, std::move(settings->speech));
}

// Only the speech part of the given settings matters here; the rest is dropped.
boost::asio::awaitable<Result<json::Value>> managed_credential_status(SecretServices services,
                                                                      domain::model::Settings settings) {
  co_return co_await credential_states_for_speech(services, std::move(settings.speech));
}

}  // namespace vurn::app::core
