#pragma once
// The summary service in force, read under the settings' configuration lock,
// and whether it is still the one a task started with.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/model/summary_service.h"
#include "integrations/http/provider_error.h"

namespace vurn::storage {
class Database;
}

namespace vurn::app::core {

class SettingsService;

inline constexpr const char* kSummaryServiceChangedText = "摘要服务、备用网关或密钥已改变，旧任务已停止";

using SummaryCheck = std::expected<domain::model::SummaryServiceConfig, integrations::ProviderError>;

// The summary service of the settings with the keys of `db`; with an expected
// fingerprint, fails with kSummaryServiceChangedText when it differs.
boost::asio::awaitable<SummaryCheck> check_summary_service_unchanged(SettingsService& settings,
                                                                     const storage::Database& db,
                                                                     std::optional<std::string> expected);

}  // namespace vurn::app::core
