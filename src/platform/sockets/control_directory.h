#pragma once
// The private runtime directory that holds the control socket:
// "$XDG_RUNTIME_DIR/vurn", or "/tmp/vurn-<uid>" when XDG_RUNTIME_DIR is unset
// (or not absolute). It must be a real directory (no link) owned by the user
// with no group or other permission bits; anything else is refused, never
// repaired. All calls block and may run on any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

inline constexpr std::string_view kControlDirectoryRefused =
    "Control runtime directory is not private to this user";

// What identifies one runtime directory: its owner, mode, device and inode.
struct DirectoryStamp {
  unsigned owner_uid = 0;
  unsigned mode = 0;  // permission bits
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The directory for an XDG_RUNTIME_DIR value (null when unset) and a uid.
std::string control_directory_path(const char* xdg_runtime_dir, unsigned uid);

// This process's control directory, created 0700 when missing, then checked.
Result<std::string> prepare_control_directory();

// Checks an existing directory without creating or changing anything.
Result<DirectoryStamp> inspect_control_directory(std::string_view path, unsigned expected_uid);

}  // namespace vurn::platform
