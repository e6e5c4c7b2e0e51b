#pragma once
// The stored keys the core's providers use and what they resolve to: the
// key of a credential slot, the speech key of given settings, the speech
// provider configuration and fingerprint, and the summary service
// fingerprint. Keys come from the environment of the configuration store
// (launch variables first); without a store there is none to read.
//
//   auto config = co_await speech_provider_config(*core);   // services of the core
//   if (!config) ... config.error().message ...

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/core/settings_service.h"
#include "domain/error.h"
#include "integrations/ai/summary_service.h"
#include "integrations/speech/speech_credentials.h"
#include "runtime/async_mutex.h"
#include "storage/database/database.h"

namespace vurn::app::core {

class AppCore;

// The core's services that resolve a provider from the settings in force:
// the operation lock, the settings and the database with its keys. It holds
// references only: the core must outlive every copy.
struct ProviderServices {
  // The core's own services; implicit, so that the core converts where the
  // services are asked for (made beside the core, in app_core.cc).
  ProviderServices(AppCore& core);  // NOLINT: implicit
  ProviderServices(runtime::AsyncMutex& operation_lock, SettingsService& settings, const storage::Database& db)
      : operation_lock(operation_lock), settings(settings), db(db) {}

  runtime::AsyncMutex& operation_lock;  // await_core_lock
  SettingsService& settings;
  const storage::Database& db;
};

// None for an absent or blank value; "未知凭据类型" for an unknown slot.
Result<std::optional<std::string>> read_credential(const storage::Database& db, std::string_view slot);

// For MiniMax the key of the configured endpoint's origin, whatever the
// slot; for every other provider read_credential of the slot.
Result<std::optional<std::string>> speech_credential_for_settings(const storage::Database& db,
                                                                  const domain::model::Settings& settings,
                                                                  std::string_view slot);

integrations::CredentialLookup credential_lookup(const storage::Database& db);

// True when the key of `slot` comes from the service's launch environment.
bool credential_from_launch(const storage::Database& db, std::string_view slot);
// `settings` as the summary keys of `db` serve them: a key of the launch
// environment was saved for no address, so it serves the configured one and
// the origin recorded for its slot is left out.
domain::model::Settings summary_settings_for_keys(const storage::Database& db, domain::model::Settings settings);
// The summary service of `settings` with the keys of `db`, as
// summary_settings_for_keys gives them.
std::expected<domain::model::SummaryServiceConfig, integrations::ProviderError> summary_service_for(
    const storage::Database& db, domain::model::Settings settings);
integrations::speech::SpeechKeyLookup speech_key_lookup(const storage::Database& db);

// Under the operation lock, on a copy of the settings.
boost::asio::awaitable<std::expected<integrations::speech::SpeechProviderConfig, integrations::ProviderError>>
speech_provider_config(ProviderServices services);
boost::asio::awaitable<std::string> speech_fingerprint(ProviderServices services);
boost::asio::awaitable<std::string> summary_service(ProviderServices services);

}  // namespace vurn::app::core
