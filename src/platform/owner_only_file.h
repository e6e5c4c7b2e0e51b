#pragma once
// A new empty file that only its owner may read or write, for files that
// another library fills afterwards (a database copy). Blocking; any thread.

#include <filesystem>

#include "domain/error.h"

namespace vurn::platform {

// Creates `path` with mode 0600. Refuses a path that already exists,
// including a symbolic link, with the system's error text.
Result<void> create_owner_only_file(const std::filesystem::path& path);

}  // namespace vurn::platform
