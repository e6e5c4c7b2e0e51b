#pragma once
// Reading the installation receipt of a data directory.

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
Result<std::optional<domain::model::Receipt>> read_installation_receipt(
    const std::filesystem::path& data_dir);

}  // namespace vurn::storage
