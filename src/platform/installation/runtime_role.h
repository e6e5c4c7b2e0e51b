#pragma once
// Role files: which role a program plays and which build it belongs to,
// with the digest of its bytes, checked before the program is started and
// against a sealed package. Blocking; stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/runtime_record.h"
#include "domain/json/value.h"

namespace vurn::platform::installation {

inline constexpr std::size_t kRoleFileBound = 65536;

// The path of the role file of a program.
std::string runtime_role_path(std::string_view executable);

// Exactly one JSON object with the three members; "Invalid runtime role
// metadata" otherwise.
Result<domain::installation::Runtime> read_runtime_record(std::string_view bytes);

// What the role file's `identity` must say.
struct RoleExpectation {
  std::string_view role;  // "service", "cli" or "client"
  std::string_view package_version;
  std::string_view build_id;
  // Compared only when given (the sealed package names it).
  std::optional<std::uint32_t> installation_contract;
};
// A missing member or one of another JSON type is a mismatch; other members
// are ignored.
bool role_identity_matches(const domain::json::Value& identity, const RoleExpectation& expected);

// The program at `executable` plays `role` for this build and is the file
// its role file was written for.
Result<void> check_runtime_role(std::string_view executable, std::string_view role);

}  // namespace vurn::platform::installation
