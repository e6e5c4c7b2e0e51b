#pragma once
// Shell metadata: small configuration files of other programs (the coding
// agents' MCP and hook files) that this program changes beside them. A
// write replaces a file only when it still holds the bytes the caller
// captured (or, without captured bytes, when it does not exist yet), and
// replaces it whole: a temporary file with the target's mode, renamed over
// the target after the target's identity and content were checked once
// more, so a crash leaves the old or the new bytes, never a mix. Blocking;
// any thread; callers that write one file from several threads serialise
// those writes themselves.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform::installation {

inline constexpr std::size_t kShellMetadataBound = 65536;

inline constexpr std::string_view kShellMetadataTooLargeText = "Shell metadata exceeds its bound";
inline constexpr std::string_view kShellMetadataParentText = "Shell metadata parent unavailable";
inline constexpr std::string_view kShellMetadataDisappearedText = "Captured shell metadata disappeared; not recreated";
inline constexpr std::string_view kShellMetadataCreateText = "Cannot create shell metadata";
inline constexpr std::string_view kShellMetadataChangedText = "Shell metadata changed; not replaced";
inline constexpr std::string_view kShellMetadataWriteFailedText =
    "Shell metadata write failed; captured bytes remain in the recovery journal";

Result<void> write_shell_metadata(std::string_view path, std::string_view content,
                                  const std::optional<std::string>& captured);

}  // namespace vurn::platform::installation
