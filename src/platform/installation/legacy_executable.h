#pragma once
// The fence of a legacy executable: the old program file held open while a
// migration copies its dataset, and while a migrated dataset is served, with
// its canonical path and SHA-256. Nothing here can stop the file from being
// run; the hold proves which file it is. Blocking; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/unique_fd.h"

namespace vurn::platform::installation {

inline constexpr const char* kLegacyExecutableKindText = "Explicit legacy executable must be a local .exe";
inline constexpr const char* kLegacyExecutableMissingText = "Legacy executable must exist";
inline constexpr const char* kLegacyExecutableUnreadableText = "Cannot identify fenced legacy executable";
inline constexpr const char* kLegacyExecutableRewindText = "Cannot rewind fenced executable";
inline constexpr const char* kLegacyExecutableBoundText = "Legacy executable exceeds its bound";
inline constexpr const char* kLegacyExecutableChangedText =
    "Legacy executable changed since migration; keep execution stopped";

struct LegacyExecutableFence {
  std::string path;    // canonical
  std::string sha256;  // 64 lower-case hexadecimal characters
  UniqueFd file;       // open for reading, positioned at 0
};

// Opens the file itself (a link is refused, not followed); it must be a
// regular file of this user with one link. With `expected`, the content's
// digest must still be it.
Result<LegacyExecutableFence> fence_legacy_executable(std::string_view path,
                                                      const std::optional<std::string>& expected);

}  // namespace vurn::platform::installation
