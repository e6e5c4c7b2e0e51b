#pragma once
// Random UUIDs (version 4) from the system's secure random source, in
// lower-case hyphenated form (36 characters).

#include <optional>
#include <string>

namespace vurn::platform {

// None when the random source has no bytes to give.
std::optional<std::string> random_uuid_v4();

}  // namespace vurn::platform
