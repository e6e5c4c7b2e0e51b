#pragma once
// The AI summary service that the settings and the stored keys resolve to:
// the primary service and, when configured and usable, the fallback. A key
// is used only with the origin it was saved for. Pure; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/settings.h"

namespace vurn::domain::model {

struct SummaryService {
  std::string base_url;  // trimmed
  std::string model;     // trimmed
  std::string api_key;   // secret: never log or show
  std::string style;
  std::uint32_t context_tokens = 0;
};

struct SummaryServiceConfig {
  SummaryService primary;
  std::optional<SummaryService> fallback;
  // Changes whenever the services, the fallback or a key change; holds only
  // digests of the keys.
  std::string signature;
};

// The stored value of a credential slot ("summary", "summary_fallback"), or
// nothing.
using CredentialLookup = std::function<std::optional<std::string>(std::string_view slot)>;

// Fails with "Summary model is required", "Summary API key is not
// configured", or "AI 摘要" followed by "服务地址无效" or
// "服务地址已更换，请重新保存新地址对应的 API Key". A fallback that fails its
// origin check or has no key is left out.
Result<SummaryServiceConfig> summary_service_config(const Settings& settings,
                                                    const CredentialLookup& credentials);

}  // namespace vurn::domain::model
