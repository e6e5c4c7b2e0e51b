#pragma once
// The sources the service defines itself: "local-ui" (always), "env-client"
// (the local API token), "mail-env" (the VURN_IMAP_ variables) and
// "codex-hook" (the coding-agent hook token). Pure: the values and the
// token rules; start-up saves them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/source.h"

namespace vurn::storage {
class Environment;
}

namespace vurn::app::core {

inline constexpr std::string_view kLocalApiTokenVariable = "VURN_LOCAL_API_TOKEN";
inline constexpr std::string_view kCodexHookTokenVariable = "VURN_CODEX_HOOK_TOKEN";
inline constexpr const char* kLocalApiTokenTooShortText = "VURN_LOCAL_API_TOKEN 至少需要 32 个字符";
inline constexpr const char* kCodexHookTokenInvalidText = "Codex hook token is invalid";
inline constexpr std::string_view kCodexHookLogTarget = "vurn_desktop_lib::integrations::codex_hook";
inline constexpr std::size_t kLocalApiTokenMinBytes = 32;
inline constexpr std::size_t kTokenMaxBytes = 256;

// At most 256 bytes and no control character (U+0000–U+001F, U+007F–U+009F);
// the rule for every token read from a variable.
bool token_acceptable(std::string_view token);
// The coding-agent hook token: 32 to 256 bytes, and acceptable.
bool codex_hook_token_valid(std::string_view token);
// The local API token: none when absent or empty, else the token; refused
// with kLocalApiTokenTooShortText under 32 bytes.
Result<std::optional<std::string>> local_api_token(const storage::Environment* env);

// A webhook source whose token lives in `variable`: the stored source kept
// (its other config members too), or a new one; hint and token members set.
domain::model::Source reference_token_source(std::optional<domain::model::Source> stored, std::string_view id,
                                             std::string_view name, std::string_view variable,
                                             std::string_view token, std::int64_t now_ms);

// "mail-env" from the VURN_IMAP_ variables, always a new value; none while
// VURN_IMAP_HOST is absent or empty.
std::optional<domain::model::Source> mail_env_source(const storage::Environment* env, std::int64_t now_ms);

// VURN_IMAP_PORT: an unsigned 16-bit decimal number with an optional "+";
// 993 otherwise.
std::uint16_t imap_port(const std::optional<std::string>& value);
// "1" and "true" only.
bool env_flag(const std::optional<std::string>& value);

}  // namespace vurn::app::core
