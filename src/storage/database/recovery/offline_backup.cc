/*
 * Builds one backup folder: the source database is opened and checked, the tree is copied, the
 * database is added through SQLite's backup, and the manifest is written. A single map gathers the
 * digests, filled first by backup_dataset and then with the database's own entry, before it
 * becomes the manifest. The database needs its separate step because the tree copy skips it and
 * its log.
 */
#include "storage/database/recovery/offline_backup.h"

#include <algorithm>
#include <chrono>

#include "domain/json/text_writer.h"
#include "platform/clock/wall_clock.h"
#include "platform/files/owner_only_file.h"
#include "platform/private_files/private_file.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/database/files_digest.h"
#include "storage/database/recovery/tree_copy.h"
#include "storage/database/recovery_database.h"
#include "storage/database/recovery_path.h"
#include "storage/sqlite/backup.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::recovery {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;

// The database copy, complete on its own, checked like the original.
Result<void> copy_database(sqlite::Connection& source, const fs::path& copy) {
  // Created first, so that SQLite opens an existing owner-only file instead of making one with its
  // own default mode.
  if (!platform::create_owner_only_file(copy)) return fail(kCannotCreateDatabaseBackupText);
  auto target = sqlite::Connection::open(copy, sqlite::kServiceOpenFlags);
  if (!target) return fail(kCannotCreateDatabaseBackupText);
  // At 128 pages a step, a database of 1000 pages takes eight steps, the last with 104 pages.
  auto copied = sqlite::backup(source, *target, kBackupPagesPerStep, "main", "main",
                               std::chrono::milliseconds(kBackupStepPauseMs));
  if (!copied) {
    return fail(copied.error().code() == sqlite::kBackupInitCode ? kCannotInitializeBackupText
                                                                  : kCannotFinishBackupText);
  }
  return check_database_integrity(*target);
}

Result<void> backup_into(sqlite::Connection& source, const fs::path& data_dir, const fs::path& folder) {
  if (auto ok = platform::create_private_directory((data_dir / kBackupsFolderName).native()); !ok) return ok;
  if (auto ok = platform::create_private_directory(folder.native()); !ok) return ok;
  BackupFiles files;
  // The data directory is both source and root here. The new folder lies inside it, yet the copy
  // does not run into itself, since "backups" is skipped at the root.
  if (auto ok = backup_dataset(data_dir, folder, data_dir, files); !ok) return ok;
  const fs::path copy = folder / kDatabaseFileName;
  if (auto ok = copy_database(source, copy); !ok) return ok;
  if (auto ok = secure_backup_file(copy); !ok) return ok;
  if (auto ok = sync_file(copy); !ok) return ok;
  // Hashed only after copy_database has returned and its local connection is gone, so the digest
  // is of the finished file.
  auto digest = hash_backup_file(copy);
  if (!digest) return std::unexpected(digest.error());
  files[kDatabaseFileName] = std::move(*digest);

  json::Object listed;
  for (auto& [key, value] : files) listed.emplace(key, json::Value(std::move(value)));
  // A clock set before 1970 gives a negative time, which is stored as 0.
  const BackupManifest manifest{1, std::max<std::int64_t>(0, platform::unix_now_ms()), json::Value(std::move(listed))};
  const std::string text = json::pretty_text(json::to_text(manifest));
  if (text.empty()) return fail(kCannotEncodeManifestText);
  return platform::write_private_file((folder / kBackupManifestName).native(), text, std::nullopt);
}

}  // namespace

Result<fs::path> offline_backup(const fs::path& data_dir) {
  auto source = open_recovery_database(data_dir);
  if (!source) return std::unexpected(source.error());
  // Checked before any folder is created, so a damaged source leaves no trace of a backup.
  if (auto ok = check_database_integrity(*source); !ok) return std::unexpected(ok.error());
  auto id = platform::random_uuid_v4();
  if (!id) return fail("Secure random source unavailable");
  const fs::path folder = data_dir / kBackupsFolderName / (kBackupFolderPrefix + *id);
  if (auto ok = backup_into(*source, data_dir, folder); !ok) return std::unexpected(ok.error());
  return folder;
}

// The flag is inverted on the way: the check takes true for a directory, so `plain_file` true is
// passed on as false.
Result<void> prepare_recovery_path(const fs::path& path, bool plain_file) {
  return check_private_recovery_path(path, !plain_file);
}

}  // namespace vurn::storage::recovery
