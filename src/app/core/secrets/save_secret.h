#pragma once
// Saving or removing one credential the user entered (an AI or speech key,
// the calendar link): a key is stored for exactly the endpoint the user saw,
// the origin it was saved for is recorded in the settings, and MiniMax keys
// are kept per site origin so that a key never reaches another site.
// Credential saves run one after another (the core's credential lock).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/secrets/secret_services.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::app::core {

inline constexpr const char* kUnknownCredentialText = "未知凭据类型";
inline constexpr const char* kInvalidEndpointOriginText = "无效的服务地址来源";
inline constexpr const char* kEndpointChangedText = "CONFIGURATION_CONFLICT: 服务地址已变更，请重新加载后再保存密钥";
inline constexpr const char* kNoMinimaxEndpointText = "无对应的 MiniMax 服务地址";
inline constexpr const char* kInvalidMinimaxEndpointText = "无效的 MiniMax 服务地址";
inline constexpr const char* kMinimaxEndpointChangedText =
    "CONFIGURATION_CONFLICT: MiniMax 服务地址已变更，请重新加载后保存";
inline constexpr const char* kCredentialStatusUnavailableText = "Credential status unavailable";

// The origin of the endpoint in force that a "summary", "summary_fallback"
// or "tts_openai" key is for; none for other names or an address without one.
boost::asio::awaitable<std::optional<std::string>> configured_endpoint_origin(SecretServices services, std::string name);

// Saves (a value) or removes (none) the credential `name`; `expected_origin`
// is the endpoint the client showed and `expected_revision` the credential
// revision it read (checked by the store under the credential lock; none
// skips the check). Answers the credential's state
// {"configured", "origin", "revision"[, "settings_revision"]}.
boost::asio::awaitable<Result<domain::json::Value>> save_secret(SecretServices services, const control::RequestContext* caller,
                                                              std::string name, std::optional<std::string> value,
                                                              std::optional<std::string> expected_origin,
                                                              std::optional<std::uint64_t> expected_revision);

// Wakes what holds a provider key: with `changed`, the mail workers and the
// calendar worker; then as notify_changed.
void notify_credentials_changed(SecretServices services, bool changed);

}  // namespace vurn::app::core
