#pragma once
// Which stored MiniMax key serves an endpoint: a key of the launch
// environment that belongs to the endpoint's origin wins; otherwise the
// per-origin key of the protected environment document.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "storage/config/environment.h"

namespace vurn::storage {

struct MinimaxKey {
  std::string value;        // secret: never log or show
  std::string_view origin;  // kOriginProcessEnv or kOriginEnvFile
};

// None when no key serves the endpoint. Fails with "无效的 MiniMax 服务地址"
// for an endpoint without origin and "无效的 MiniMax 凭据槽" when the
// origin's name has no variable.
Result<std::optional<MinimaxKey>> minimax_key_origin(const Environment& env, std::string_view endpoint);

}  // namespace vurn::storage
