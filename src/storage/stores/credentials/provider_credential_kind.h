#pragma once
// Provider credential slots: the names under which an AI, speech or calendar
// provider key may be saved, removed, applied or inspected, and the
// environment variable that holds each. Names are matched exactly.

#include "domain/error.h"
#include "domain/minimax/minimax_origin_secret_name.h"

#include <string>
#include <string_view>

namespace vurn::storage::db_credentials {

inline constexpr const char* kUnknownProviderCredentialText = "Unknown provider credential";

// The slot of a MiniMax key bound to one service origin is this prefix and
// 64 lower-case hexadecimal digits.
inline constexpr std::string_view kMinimaxOriginSlotPrefix = domain::kMinimaxOriginSecretPrefix;

// The environment variable of a slot, or kUnknownProviderCredentialText.
[[nodiscard]] Result<std::string> provider_credential_kind(std::string_view name);

}  // namespace vurn::storage::db_credentials
