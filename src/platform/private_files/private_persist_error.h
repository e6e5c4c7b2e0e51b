#pragma once
// The texts of a private write whose bytes could not be put on the disk,
// shared by the writes of private_file.cc and private_temp_file.cc.

#include <cerrno>
#include <string_view>

namespace vurn::platform {

inline constexpr std::string_view kPrivatePersistError = "Cannot persist private file";
// The file system has no room left (or the user's quota is used up).
inline constexpr std::string_view kPrivateDiskFullText = "Cannot persist private file: the disk is full";

// The text of a write, flush or creation that failed with `error`.
inline std::string_view private_persist_error(int error) {
  return error == ENOSPC || error == EDQUOT ? kPrivateDiskFullText : kPrivatePersistError;
}

}  // namespace vurn::platform
