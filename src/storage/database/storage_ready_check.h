#pragma once
// The start-up check of a data directory, run before anything opens its
// database for writing: the installation receipt, then the database through
// the read-only recovery connection (integrity, references, schema version),
// its replay fence and its identity against the receipt. Reads only; the
// recovery connection is closed before the check returns. Blocks; runs on
// the calling thread.

#include <filesystem>
#include <functional>
#include <string>

#include "domain/error.h"
#include "domain/model/installation_receipt.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

inline constexpr const char* kPreparationRequiredText = "Installation preparation required";
inline constexpr const char* kLegacyIdentityMissingText =
    "Windows migrated receipt lacks legacy exclusion identity";
inline constexpr const char* kPreparationIncompleteText =
    "Recovery required: installation preparation is incomplete";
inline constexpr const char* kIdentityChangedText = "Recovery required: installation database identity changed";

// Verifies the database's replay fence against the data directory's fence
// file and answers the database identity (`service_database_id`) as stored,
// or the fence's error text.
using ReplayFenceVerifier =
    std::function<Result<std::string>(sqlite::Connection&, const std::filesystem::path& data_dir)>;

// The receipt when the storage may be used; otherwise the first failing
// check's text.
[[nodiscard]] Result<domain::model::Receipt> check_storage_ready(const std::filesystem::path& data_dir,
                                                                 const ReplayFenceVerifier& verify_fence);
// The same with the data directory's own replay fence.
[[nodiscard]] Result<domain::model::Receipt> check_storage_ready(const std::filesystem::path& data_dir);

}  // namespace vurn::storage
