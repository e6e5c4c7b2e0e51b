#pragma once
// Log files kept in private folders: appending a line to a log opened with
// open_private_log_file, and emptying a log in place (so that a writer that
// holds it open keeps writing into the same file). Blocking; any thread.

#include <string_view>

#include "domain/error.h"
#include "platform/files/unique_fd.h"

namespace vurn::platform {

Result<void> append_private_log(const UniqueFd& file, std::string_view text);

// Empties an existing plain file, owner-only afterwards; a missing file is
// left missing. Every folder above it is held while it is emptied.
Result<void> trim_private_log(std::string_view path);

}  // namespace vurn::platform
