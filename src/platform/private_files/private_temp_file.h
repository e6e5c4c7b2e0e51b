#pragma once
// The temporary files of private writes: ".vurn-write-" and a UUID v4, made
// next to their target and locked (flock) by their writer until it has
// renamed or removed them. A crashed writer's lock ends with it, so a
// temporary file that nobody holds is stale and may be removed. Blocking;
// any thread.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/files/unique_fd.h"

namespace vurn::platform {

// True when `name` in `dir` is the very object open as `fd` (device and
// inode), without following a link.
bool names_open_file(int dir, const std::string& name, int fd);

// True for ".vurn-write-" followed by a lower-case hyphenated UUID.
bool is_private_temp_name(std::string_view name);

struct PrivateTempFile {
  std::string name;
  UniqueFd fd;  // read-write, 0600, locked while open
};

// Creates a new temporary file in `dir` and takes its lock.
Result<PrivateTempFile> create_private_temp_file(int dir);

// Removes the temporary files in `dir` that belong to the current user and
// that no writer holds. Failures are ignored: this only reclaims space.
void remove_stale_private_temp_files(int dir);

}  // namespace vurn::platform
