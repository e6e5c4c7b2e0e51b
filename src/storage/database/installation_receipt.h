#pragma once
// Reading and writing the installation receipt of a data directory.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "domain/error.h"
#include "domain/model/installation_receipt.h"

namespace vurn::storage {

inline constexpr const char* kInstallationReceiptName = "control/installation.json";
inline constexpr std::size_t kInstallationReceiptBound = 16384;
inline constexpr const char* kInvalidReceiptText = "Invalid installation receipt";

// Absent when there is no receipt file; a receipt that does not parse is
// kInvalidReceiptText, other read failures the private-file text.
[[nodiscard]] Result<std::optional<domain::model::Receipt>> read_installation_receipt(
    const std::filesystem::path& data_dir);

inline constexpr const char* kCannotEncodeReceiptText = "Cannot encode installation receipt";

// Replaces the receipt (owner-only, atomically), unless the file changes
// while it is being replaced.
[[nodiscard]] Result<void> write_installation_receipt(const std::filesystem::path& data_dir,
                                                      const domain::model::Receipt& receipt);

}  // namespace vurn::storage
