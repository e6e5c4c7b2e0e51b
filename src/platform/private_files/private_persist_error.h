#pragma once
// The texts of a private write whose bytes could not be put on the disk,
// shared by the writes of private_file.cc and private_temp_file.cc.

#include <cerrno>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

inline constexpr std::string_view kPrivatePersistError = "Cannot persist private file";
// The file system has no room left (or the user's quota is used up).
inline constexpr std::string_view kPrivateDiskFullText = "Cannot persist private file: the disk is full";

// A write, flush or creation that failed with `error`; no room left is
// of the storage_full kind.
inline Error private_persist_failure(int error) {
  if (error == ENOSPC || error == EDQUOT) return Error::storage_full(std::string(kPrivateDiskFullText));
  return Error(std::string(kPrivatePersistError));
}

}  // namespace vurn::platform
