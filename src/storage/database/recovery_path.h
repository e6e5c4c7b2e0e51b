#pragma once
// Checks that a path of the data directory may be trusted by the recovery
// checks: every directory above it is a plain private directory, and the
// path itself is of the expected kind, no link, no file with other hard
// links, and owned by the current user. Changes nothing.

#include <filesystem>

#include "domain/error.h"

namespace vurn::storage {

inline constexpr const char* kRecoveryParentUnavailableText = "Recovery path parent unavailable";
inline constexpr const char* kRecoveryPathUnavailableText = "Recovery path unavailable";

[[nodiscard]] Result<void> check_recovery_path(const std::filesystem::path& path, bool directory);

// The private-path validation, then check_recovery_path.
[[nodiscard]] Result<void> check_private_recovery_path(const std::filesystem::path& path, bool directory);

}  // namespace vurn::storage
