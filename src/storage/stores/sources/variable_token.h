#pragma once
// A source token read from a variable (a webhook's `token_env`, the
// coding-agent hook's token) must be at most 256 bytes without control
// characters; otherwise the source has no token, and the log says which
// source and variable, never the value. Any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Environment;
}

namespace vurn::storage::db_sources {

inline constexpr std::size_t kMaxVariableTokenBytes = 256;
inline constexpr std::string_view kSourcesLogTarget = "vurn_desktop_lib::storage::db_sources";

// The variable's value as Environment::get finds it; none when unset; an
// empty text (no token) when the value breaks the rule.
std::optional<std::string> variable_token(const Environment& env, std::string_view variable,
                                          std::string_view source_id);

}  // namespace vurn::storage::db_sources
