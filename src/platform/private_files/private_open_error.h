#pragma once
// The texts of a failed private open, shared by the opens that live outside
// private_file.cc (the lock file, the trimmed log).

#include <cerrno>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/private_files/private_refusal.h"

namespace vurn::platform {

inline constexpr std::string_view kPrivateOpenConflict =
    "Cannot open private file; access, type or sharing conflict";

// A link or a folder at the name is the wrong kind of object; any other
// failure is a conflict.
inline Error private_open_failure(int error) {
  if (error == ELOOP || error == EISDIR) return private_refusal(PrivateRefusal::link_or_unexpected_type);
  return Error::conflict(std::string(kPrivateOpenConflict));
}

}  // namespace vurn::platform
