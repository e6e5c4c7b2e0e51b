#pragma once
// The copy of a data directory's folder tree into a new private folder, file
// by file, with the SHA-256 of every copy in a manifest map. The live
// database, the logs, the backups and the files of a running executor are
// left out; a link anywhere, a file with a second link or of another user
// stops the copy before anything behind it is read. Copies are owner-only
// and flushed, and so is every folder after its last entry. Blocking.

#include <filesystem>
#include <map>
#include <string>

#include "domain/error.h"

namespace vurn::storage::recovery {

inline constexpr const char* kCannotEnumerateBackupText = "Cannot enumerate backup files";
inline constexpr const char* kCannotInspectBackupEntryText = "Cannot inspect backup entry";
inline constexpr const char* kCannotInspectBackupFileText = "Cannot inspect backup file";
inline constexpr const char* kBackupRefusesSpecialText = "Backup refuses special files or hard links";
inline constexpr const char* kCannotCopyBackupFileText = "Cannot copy private backup file";
inline constexpr const char* kCannotSyncCopiedFileText = "Cannot sync copied file";
inline constexpr const char* kInvalidBackupPathText = "Invalid backup path";
inline constexpr const char* kBackupParentUnavailableText = "Backup parent unavailable";
inline constexpr const char* kBackupFileUnavailableText = "Backup file unavailable";

// Relative path ("/" between names) to lower-case hex SHA-256.
using BackupFiles = std::map<std::string, std::string>;

// Flushes an existing file to disk.
[[nodiscard]] Result<void> sync_file(const std::filesystem::path& path);

// Requires an existing plain single-link file of this user under a parent
// that can be opened, and makes it owner-only.
[[nodiscard]] Result<void> secure_backup_file(const std::filesystem::path& path);

// Copies `source` into `destination` (created private), recursing into
// folders; `root` is the top of the tree (the names left out and the base of
// the keys). The first failure ends the whole copy; what was copied and
// recorded before it stays.
[[nodiscard]] Result<void> backup_dataset(const std::filesystem::path& source, const std::filesystem::path& destination,
                                          const std::filesystem::path& root, BackupFiles& files);

}  // namespace vurn::storage::recovery
