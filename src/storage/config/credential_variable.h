#pragma once
// Where a credential variable's value comes from: the launch environment
// (captured at start, always winning) or the managed environment document.

#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {

class Environment;

inline constexpr std::string_view kProcessEnvOrigin = "process_env";
inline constexpr std::string_view kEnvFileOrigin = "env_file";

struct CredentialVariable {
  std::optional<std::string> value;
  std::optional<std::string_view> origin;  // kProcessEnvOrigin, kEnvFileOrigin or none
};

// One lookup (the document under its lock once); never fails.
CredentialVariable lookup_credential_variable(const Environment& environment, std::string_view name);

}  // namespace vurn::storage
