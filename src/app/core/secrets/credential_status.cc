#include "app/core/secrets/credential_status.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/secrets/save_secret.h"
#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/model/settings_speech.h"
#include "storage/stores/credentials/provider_credential_states.h"

namespace vurn::app::core {

namespace json = domain::json;

namespace {

constexpr std::array<std::string_view, 4> kMinimaxSites = {"minimax", "minimax_cn", "minimax_global",
                                                           "minimax_custom"};

json::Value unconfigured_site() {
  json::Object entry;
  entry.insert_or_assign("configured", json::Value(false));
  entry.insert_or_assign("origin", json::Value(std::string("missing")));
  entry.insert_or_assign("revision", json::Value(std::uint64_t{0}));
  return json::Value(std::move(entry));
}

}  // namespace

boost::asio::awaitable<Result<json::Value>> credential_states_for_speech(SecretServices services,
                                                                        domain::model::SpeechSettings speech) {
  const storage::Database& db = services.db;
  if (!db.config_store()) co_return fail(storage::db_credentials::kManagedProviderStorageUnavailableText);
  auto states = co_await storage::db_credentials::provider_credential_states(db);
  if (!states) co_return std::unexpected(states.error());
  json::Object& entries = states->as_object();
  const auto changed = entries.find("_mail_changed");
  const bool mail_changed = changed != entries.end() && changed->second.is_bool() && changed->second.as_bool();
  if (changed != entries.end()) entries.erase(changed);
  // Open mail connections reconnect with the new credentials.
  if (mail_changed) notify_credentials_changed(services, true);
  for (std::string_view site : kMinimaxSites) {
    auto endpoint = domain::model::resolve_minimax_site_url(speech, site);
    if (!endpoint) {
      entries.insert_or_assign(std::string(site), unconfigured_site());
      continue;
    }
    auto name = domain::minimax_origin_secret_name(*endpoint);
    if (!name) co_return std::unexpected(name.error());
    auto entry = co_await storage::db_credentials::minimax_site_credential_state(db, *endpoint, *name);
    if (!entry) co_return std::unexpected(entry.error());
    entries.insert_or_assign(std::string(site), std::move(*entry));
  }
  co_return std::move(*states);
}

boost::asio::awaitable<Result<json::Value>> credential_states(SecretServices services) {
  auto settings = co_await services.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  co_return co_await credential_states_for_speech(services, std::move(settings->speech));
}

boost::asio::awaitable<Result<json::Value>> managed_credential_status(SecretServices services,
                                                                      domain::model::Settings settings) {
  co_return co_await credential_states_for_speech(services, std::move(settings.speech));
}

}  // namespace vurn::app::core
