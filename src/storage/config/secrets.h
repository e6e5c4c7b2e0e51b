#pragma once
// Credentials by name: the VURN_ variable each credential name maps to, where
// a credential comes from, and its lookup and storage in the environment.
// Every operation takes the environment it works on; null reads as not yet
// initialised.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "storage/config/environment.h"

namespace vurn::storage {

// Origins of a credential as settings and the user interface report them.
inline constexpr std::string_view kOriginProcessEnv = "process_env";
inline constexpr std::string_view kOriginEnvFile = "env_file";
inline constexpr std::string_view kOriginMissing = "missing";
inline constexpr std::string_view kOriginUnavailable = "unavailable";

// 1 to 200 bytes without control characters; else "Invalid secret name".
Result<void> validate_secret_name(std::string_view name);

// The variable of a credential name, or none for a name without one.
std::optional<std::string> secret_env_key(std::string_view name);

// The non-blank value of a credential, or none.
Result<std::optional<std::string>> read_secret(const Environment* env, std::string_view name);

std::string_view secret_origin(const Environment* env, std::string_view name);

// Stores a credential at once; a blank value stores nothing.
Result<void> store_named_secret(Environment* env, std::string_view name, std::string_view value);

}  // namespace vurn::storage
