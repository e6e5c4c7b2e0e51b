#include "app/core/summary_check.h"

#include <utility>

#include "app/core/providers/provider_config.h"
#include "app/core/settings_service.h"
#include "integrations/ai/summary_service.h"
#include "storage/database/database.h"

namespace vurn::app::core {

boost::asio::awaitable<SummaryCheck> check_summary_service_unchanged(SettingsService& settings,
                                                                     const storage::Database& db,
                                                                     std::optional<std::string> expected) {
  auto held = co_await settings.config_lock.lock();
  if (!held) co_return std::unexpected(integrations::provider_error_from_text(held.error().message()));
  auto copy = co_await settings.copy();
  if (!copy) co_return std::unexpected(integrations::provider_error_from_text(copy.error().message()));
  auto config = summary_service_for(db, std::move(*copy));
  if (!config) co_return std::unexpected(std::move(config.error()));
  if (expected && *expected != config->fingerprint) {
    co_return std::unexpected(integrations::ProviderError{
        std::nullopt, kSummaryServiceChangedText, integrations::ProviderErrorKind::Configuration});
  }
  co_return std::move(*config);
}

}  // namespace vurn::app::core
