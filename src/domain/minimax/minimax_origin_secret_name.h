#pragma once
// The credential name that binds a MiniMax key to one service origin.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::domain {

inline constexpr std::string_view kMinimaxOriginSecretPrefix = "minimax_origin_";
inline constexpr const char* kInvalidMinimaxAddressText = "无效的 MiniMax 服务地址";

// kMinimaxOriginSecretPrefix and the lower-case hex SHA-256 of the URL
// origin of `endpoint`; kInvalidMinimaxAddressText when it has no origin.
Result<std::string> minimax_origin_secret_name(std::string_view endpoint);

}  // namespace vurn::domain
