#pragma once
// Resolution of the AI summary service from the settings and the stored
// keys of slots "summary" and "summary_fallback". A key is sent only to the
// origin it was saved for. None of these sends a request; any thread.
//
//   auto service = summary_service_config(settings, read_key);
//   if (!service) ... service.error().message ...

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/settings.h"
#include "domain/model/summary_service.h"
#include "integrations/http/provider_error.h"

namespace vurn::integrations {

// The stored key of a credential slot: none when absent or blank, or the
// credential store's error text.
using CredentialLookup = std::function<Result<std::optional<std::string>>(std::string_view slot)>;

struct FallbackRoute {
  std::string base_url;  // trimmed
  std::string model;     // trimmed
  std::string slot;      // "summary" or "summary_fallback"
};

// None unless the fallback is enabled with a model.
std::optional<FallbackRoute> fallback_route(const domain::model::SummarySettings& summary);

// The trimmed origin stored for the key of `slot`, or none.
std::optional<std::string> credential_origin_for(const domain::model::SummarySettings& summary,
                                                 std::string_view slot);

// Ok without a stored origin; else `label` followed by "服务地址无效" or
// "服务地址已更换，请重新保存新地址对应的 API Key", kind Configuration.
std::expected<void, ProviderError> check_key_origin(const std::optional<std::string>& stored_origin,
                                                    std::string_view url, std::string_view label);

inline constexpr const char* kSummaryModelRequiredText = "Summary model is required";
inline constexpr const char* kSummaryKeyMissingText = "Summary API key is not configured";
// The origin texts of check_key_origin for the two labels it is given.
inline constexpr const char* kSummaryUrlInvalidText = "AI 摘要服务地址无效";
inline constexpr const char* kSummaryUrlMovedText = "AI 摘要服务地址已更换，请重新保存新地址对应的 API Key";
inline constexpr const char* kFallbackUrlInvalidText = "回退模型服务地址无效";
inline constexpr const char* kFallbackUrlMovedText = "回退模型服务地址已更换，请重新保存新地址对应的 API Key";
// resolve_fallback_service's own refusals.
inline constexpr const char* kFallbackOffText = "请先开启回退模型并填写模型标识";
inline constexpr const char* kFallbackReusedKeyMissingText = "主 AI 摘要 API Key 尚未配置，无法复用给回退模型";
inline constexpr const char* kFallbackKeyMissingText = "回退模型 API Key 尚未配置";

// Fails with "Summary model is required", "Summary API key is not
// configured", an origin text of "AI 摘要" or the credential store's text. A
// fallback whose origin check fails or that has no key is left out.
std::expected<domain::model::SummaryServiceConfig, ProviderError> summary_service_config(
    const domain::model::Settings& settings, const CredentialLookup& credentials);

// Never fails; an unreadable key counts as none.
std::string summary_service_fingerprint(const domain::model::Settings& settings,
                                        const CredentialLookup& credentials);

// The fallback alone, for the fallback's connection test; user-facing texts.
Result<domain::model::FallbackService> resolve_fallback_service(const domain::model::SummarySettings& summary,
                                                                const CredentialLookup& credentials);

}  // namespace vurn::integrations
