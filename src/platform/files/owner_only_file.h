#pragma once
// Files and directories that only their owner may reach, for files that
// another library fills afterwards (a database and its copies). Blocking;
// any thread.

#include <filesystem>

#include "domain/error.h"

namespace vurn::platform {

// Creates `path` with mode 0600. Refuses a path that already exists,
// including a symbolic link, with the system's error text.
Result<void> create_owner_only_file(const std::filesystem::path& path);

// The same, but something already at `path` is no failure: true when this
// call created the file, false when the path was taken (a link included).
Result<bool> create_owner_only_file_if_absent(const std::filesystem::path& path);

// Gives an existing file mode 0600 (nothing when it is missing). Refuses a
// symbolic link or a file of another owner, with the system's error text.
Result<void> restrict_file_to_owner(const std::filesystem::path& path);

// Creates `path` and its missing ancestors; the ones it creates get mode
// 0700. Existing ones are left as they are. The system's error text.
Result<void> create_owner_only_directories(const std::filesystem::path& path);

}  // namespace vurn::platform
