#pragma once
// The origin for which a MiniMax key may be saved or removed: the regional
// site keys are bound to their site's origin, the others need the origin the
// client saw. Pure function; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::domain {

inline constexpr const char* kMinimaxOriginRequiredText = "保存或删除 MiniMax 密钥需要指定服务地址来源";
inline constexpr const char* kMinimaxSiteMismatchText = "CONFIGURATION_CONFLICT: MiniMax 站点与服务地址来源不符";

// `name` is one of the four MiniMax credential names; `endpoint` the address
// (or origin) the client gave, if any.
Result<std::string> check_minimax_key_scope(std::string_view name, std::optional<std::string_view> endpoint);

}  // namespace vurn::domain
