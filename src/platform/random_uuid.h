#pragma once
// New random (version 4) UUIDs from the system's secure random source.

#include <optional>
#include <string>

namespace vurn::platform {

// Lower-case hyphenated text; absent when no random bytes are to be had.
std::optional<std::string> random_uuid_v4();

}  // namespace vurn::platform
