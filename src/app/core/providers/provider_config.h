#pragma once
// The stored keys the core's providers use and what they resolve to: the
// key of a credential slot, the speech key of given settings, the speech
// provider configuration and fingerprint, and the summary service
// fingerprint. Keys come from the environment of the configuration store
// (launch variables first); without a store there is none to read.
//
//   auto config = co_await speech_provider_config(*core);
//   if (!config) ... config.error().message ...

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/core/app_core.h"
#include "domain/error.h"
#include "integrations/ai/summary_service.h"
#include "integrations/speech/speech_credentials.h"

namespace vurn::app::core {

// None for an absent or blank value; "未知凭据类型" for an unknown slot.
Result<std::optional<std::string>> read_credential(const storage::Database& db, std::string_view slot);

// For MiniMax the key of the configured endpoint's origin, whatever the
// slot; for every other provider read_credential of the slot.
Result<std::optional<std::string>> speech_credential_for_settings(const storage::Database& db,
                                                                  const domain::model::Settings& settings,
                                                                  std::string_view slot);

integrations::CredentialLookup credential_lookup(const storage::Database& db);
integrations::speech::SpeechKeyLookup speech_key_lookup(const storage::Database& db);

// The core's services the look-ups below read: the operation lock (taken
// first), the settings in force and the database with its keys.
struct ProviderServices {
  runtime::AsyncMutex& operation_lock;
  SettingsService& settings;
  const storage::Database& db;
};

// Under the operation lock, on a copy of the settings.
boost::asio::awaitable<std::expected<integrations::speech::SpeechProviderConfig, integrations::ProviderError>>
speech_provider_config(ProviderServices services);
boost::asio::awaitable<std::string> speech_fingerprint(ProviderServices services);
boost::asio::awaitable<std::string> summary_service(ProviderServices services);
// The same on the core's own services.
boost::asio::awaitable<std::expected<integrations::speech::SpeechProviderConfig, integrations::ProviderError>>
speech_provider_config(AppCore& core);
boost::asio::awaitable<std::string> speech_fingerprint(AppCore& core);
boost::asio::awaitable<std::string> summary_service(AppCore& core);

}  // namespace vurn::app::core
