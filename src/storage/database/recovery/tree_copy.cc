/*
 * Copies a folder tree depth first and records a digest for each copied file. backup_dataset lists
 * one folder, refuses links, and either calls itself for a folder or hands a file to copy_file,
 * which copies, secures, flushes, hashes and only then records it. Every level shares the same
 * root and the same map, so keys stay relative to the top however deep the file lies.
 */
#include "storage/database/recovery/tree_copy.h"

#include <array>
#include <string_view>

#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"
#include "platform/private_files/private_tree.h"
#include "storage/database/files_digest.h"
#include "storage/database/recovery_path.h"

namespace vurn::storage::recovery {
namespace {

namespace fs = std::filesystem;

// These names count only directly under the root; a "vurn.sqlite" in a deeper folder is copied
// like other files.
constexpr std::array<std::string_view, 7> kTopLevelSkipped = {
    "logs", "backups", "vurn.sqlite", "instance.lock", "vurn.sqlite-wal", "vurn.sqlite-shm", "windows-install.lock",
};

bool skipped(const fs::path& source, const fs::path& root, std::string_view name) {
  // Paths are compared by their names, not by what they lead to, so the first call must pass
  // source and root in the same form: "/d" and "/d/." are not equal here.
  if (source == root) {
    for (std::string_view top : kTopLevelSkipped) {
      if (name == top) return true;
    }
    return false;
  }
  return source == root / "control" && name == "owner.sock";
}

// The key of a file below the root: its names joined by "/".
Result<std::string> relative_key(const fs::path& file, const fs::path& root) {
  auto names = platform::parse_private_path(file.native());
  auto base = platform::parse_private_path(root.native());
  // The file must have more names than the root, so a key is never empty. For root "/d" and file
  // "/d/a/b.txt", the first name is compared with the root's and the other two give "a/b.txt".
  if (!names || !base || names->names.size() <= base->names.size()) return fail(kInvalidBackupPathText);
  std::string key;
  for (std::size_t i = 0; i < names->names.size(); ++i) {
    if (i < base->names.size()) {
      if (names->names[i] != base->names[i]) return fail(kInvalidBackupPathText);
      continue;
    }
    if (!key.empty()) key += '/';
    key += names->names[i];
  }
  return key;
}

Result<void> copy_file(const platform::PrivateDirectory& from, const std::string& name,
                       const platform::PrivateDirectory& to, const fs::path& entry, const fs::path& copy,
                       const fs::path& root, BackupFiles& files) {
  if (!platform::copy_private_entry(from, name, to)) return fail(kCannotCopyBackupFileText);
  if (auto ok = secure_backup_file(copy); !ok) return ok;
  if (auto ok = sync_file(copy); !ok) return ok;
  auto key = relative_key(entry, root);
  if (!key) return std::unexpected(key.error());
  // The digest is taken from the copy, not the source, so it describes what the backup holds. An
  // entry appears only after all steps succeeded; a copy that failed on the way has none.
  auto digest = hash_backup_file(copy);
  if (!digest) return std::unexpected(digest.error());
  files[*key] = std::move(*digest);
  return {};
}

}  // namespace

Result<void> sync_file(const fs::path& path) {
  if (!platform::sync_private_file(path.native())) return fail(kCannotSyncCopiedFileText);
  return {};
}

Result<void> secure_backup_file(const fs::path& path) {
  auto parsed = platform::parse_private_path(path.native());
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent()) return fail(kBackupParentUnavailableText);
  auto parent = platform::PrivateDirectory::open(parsed->parent().text());
  if (!parent) return fail(kBackupParentUnavailableText);
  auto file = platform::open_private_entry_for_read(*parent, parsed->leaf());
  if (!file) return std::unexpected(file.error());
  // An absent file is reported apart from one that could not be opened.
  if (!*file) return fail(kBackupFileUnavailableText);
  const int fd = (*file)->get();
  // The identity check and the permission change use the same descriptor, so both concern the same
  // file, and a file that fails the check keeps its permissions.
  if (auto ok = platform::check_private_file_identity(fd, false); !ok) return ok;
  return platform::restrict_private_file_acl(fd, platform::private_security_descriptor());
}

Result<void> backup_dataset(const fs::path& source, const fs::path& destination, const fs::path& root,
                            BackupFiles& files) {
  // Each level creates its own destination, so the recursion below needs no folder made for it
  // beforehand.
  if (auto ok = platform::create_private_directory(destination.native()); !ok) return ok;
  auto from = platform::PrivateDirectory::open(source.native());
  if (!from) return fail(kCannotEnumerateBackupText);
  auto to = platform::PrivateDirectory::open(destination.native());
  if (!to) return std::unexpected(to.error());
  auto names = platform::list_private_entries(*from);
  if (!names) return fail(kCannotEnumerateBackupText);
  for (const std::string& name : *names) {
    if (skipped(source, root, name)) continue;
    auto kind = platform::private_entry_kind(*from, name);
    if (!kind) return fail(kCannotInspectBackupFileText);
    const fs::path entry = source / name;
    if (auto ok = platform::validate_private_path(entry.native()); !ok) return ok;
    // A link is refused before anything checks or opens what it names.
    if (*kind == platform::EntryKind::link) return fail(kBackupRefusesSpecialText);
    const bool folder = *kind == platform::EntryKind::directory;
    if (folder) {
      // Opened only to learn that it can be; the handle is dropped at once and the recursive call
      // opens the folder again.
      if (auto held = platform::PrivateDirectory::open(entry.native()); !held) return std::unexpected(held.error());
    }
    if (auto ok = check_recovery_path(entry, folder); !ok) return ok;
    if (folder) {
      if (auto ok = backup_dataset(entry, destination / name, root, files); !ok) return ok;
      continue;
    }
    if (auto ok = copy_file(*from, name, *to, entry, destination / name, root, files); !ok) return ok;
  }
  // Reached after the recursive calls have returned, so inner folders are flushed before outer
  // ones: for "a/b", first "b", then "a", then the top.
  if (!platform::sync_private_directory(*to)) return fail(kCannotSyncCopiedFileText);
  return {};
}

}  // namespace vurn::storage::recovery
