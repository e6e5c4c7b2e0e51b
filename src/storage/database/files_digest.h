#pragma once
// The digest of a directory's database files: the lower-case hex SHA-256 of
// "vurn.sqlite", that file's part, "vurn.sqlite-wal" and that file's part,
// with no separators, where a file's part is the lower-case hex SHA-256 of
// its content or "missing" when the file's metadata cannot be read. Compared
// with the digest a migration recorded for its legacy source. Reads only.

#include <filesystem>
#include <string>

#include "domain/error.h"

namespace vurn::storage {

inline constexpr const char* kCannotReadBackupText = "Cannot read backup file";
inline constexpr const char* kCannotHashBackupText = "Cannot hash backup file";

[[nodiscard]] Result<std::string> hash_database_files(const std::filesystem::path& directory);

// The lower-case hex SHA-256 of one private plain file, read in 64 KiB blocks.
[[nodiscard]] Result<std::string> hash_backup_file(const std::filesystem::path& path);

}  // namespace vurn::storage
