#pragma once
// Which MiniMax key applies to one speech endpoint, and where it comes from:
// a launch variable that belongs to the endpoint's origin wins, otherwise
// the endpoint's own per-origin variable of the environment document.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "storage/config/credential_variable.h"

namespace vurn::storage {

class Environment;

inline constexpr const char* kInvalidMinimaxSlotText = "无效的 MiniMax 凭据槽";

// The endpoint's origin text; "无效的 MiniMax 服务地址" without an http or
// https origin.
Result<std::string> minimax_endpoint_origin(std::string_view endpoint);

// The key for `endpoint` and its origin ("process_env", "env_file"), or no
// value; fails with "无效的 MiniMax 服务地址" or kInvalidMinimaxSlotText.
Result<CredentialVariable> minimax_key_origin(const Environment& env, std::string_view endpoint);

}  // namespace vurn::storage
