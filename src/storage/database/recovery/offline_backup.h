#pragma once
// The offline backup of a stopped data directory: a new private folder
// "backups/before-service-<uuid>" holding a copy of every file of the
// directory (tree_copy.h) and a transaction-consistent copy of its database
// made through SQLite's online backup from the read-only recovery
// connection, so that what only the write-ahead log holds is in it too;
// "manifest.json", written last, lists every file with its SHA-256. A folder
// without a manifest is the trace of a backup that failed. Blocking.
//
// The caller holds the directory's "instance.lock", so that no executor
// opens the dataset meanwhile.

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/json/value.h"

namespace vurn::storage::recovery {

inline constexpr const char* kBackupsFolderName = "backups";
inline constexpr const char* kBackupFolderPrefix = "before-service-";
inline constexpr const char* kBackupManifestName = "manifest.json";
inline constexpr int kBackupPagesPerStep = 128;
inline constexpr int kBackupStepPauseMs = 10;

inline constexpr const char* kCannotCreateDatabaseBackupText = "Cannot create database backup";
inline constexpr const char* kCannotInitializeBackupText = "Cannot initialize WAL-aware backup";
inline constexpr const char* kCannotFinishBackupText = "Cannot finish database backup";
inline constexpr const char* kCannotEncodeManifestText = "Cannot encode backup manifest";

// "manifest.json": files maps each relative path to its digest.
struct BackupManifest {
  std::uint32_t schema = 1;
  std::int64_t created_at = 0;
  domain::json::Value files;
};

// The backup folder's path.
[[nodiscard]] Result<std::filesystem::path> offline_backup(const std::filesystem::path& data_dir);

// The private-path rules, the folders above, and the path itself as a
// directory (or, with `plain_file`, a plain file). Creates nothing.
[[nodiscard]] Result<void> prepare_recovery_path(const std::filesystem::path& path, bool plain_file);

}  // namespace vurn::storage::recovery

template <>
struct vurn::domain::json::Record<vurn::storage::recovery::BackupManifest> : RecordDefaults {
  using T = vurn::storage::recovery::BackupManifest;
  static constexpr std::string_view name = "BackupManifest";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{json::field("schema", &T::schema),
                                            json::field("created_at", &T::created_at),
                                            json::field("files", &T::files)};
};
