/*
 * Removes or reads files of the installation after proving that they are what the caller expects.
 * Each operation goes through open_verified, which yields a held folder and a locked, checked
 * file, and then works on that descriptor instead of opening the path again. Removal compares the
 * content first, by size and digest or by exact text, and ends in remove_opened, which unlinks the
 * name only if it still leads to the checked file. A missing file is a success for removal and an
 * empty answer for reading.
 */
#include "platform/installation/code_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/unique_fd.h"
#include "platform/installation/package_files.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {
namespace {

constexpr const char* kBusy = "Verified code file is busy or could not be removed";

// Keeps the folder and the file open together. The exclusive lock lasts as long as `file`, so it
// covers the span from check to unlink, and `name` is resolved against the held folder, not
// through the full path again.
struct Opened {
  PrivateDirectory parent;
  std::string name;
  UniqueFd file;
};

// Steps 1 to 5 of every operation: the held parent, the file opened and
// locked exclusively, a plain single-link file of this user. Absent when
// the file (or, with `absent_parent_ok`, its folder) does not exist.
Result<std::optional<Opened>> open_verified(std::string_view path, const char* no_parent, bool absent_parent_ok) {
  auto parsed = parse_private_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent()) return fail(no_parent);
  const std::string parent_path = parsed->parent().text();
  // Without `absent_parent_ok` a missing folder is left to the owner check below instead of
  // counting as an absent file.
  if (absent_parent_ok && !private_entry_exists(parent_path)) return std::optional<Opened>();
  if (auto ok = check_owned_entry(parent_path, true, "Recovery path parent unavailable", "Recovery path unavailable");
      !ok) return std::unexpected(ok.error());
  auto parent = PrivateDirectory::open(parent_path);
  if (!parent) return std::unexpected(parent.error());
  auto file = open_private_entry_for_read(*parent, parsed->leaf());
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::optional<Opened>();
  const int fd = (*file)->get();
  // Does not wait: a lock held through another open of the file gives a conflict at once. The
  // identity and owner checks follow under the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return fail(Error::conflict("Cannot open private file; access, type or sharing conflict"));
  }
  if (auto ok = check_private_file_identity(fd, false); !ok) return std::unexpected(ok.error());
  if (auto ok = check_private_entry_owner(fd); !ok) return std::unexpected(ok.error());
  return std::optional<Opened>(Opened{std::move(*parent), parsed->leaf(), std::move(**file)});
}

// Unlinks the name while it still names the open file.
Result<void> remove_opened(const Opened& opened) {
  struct stat held {};
  struct stat named {};
  if (::fstat(opened.file.get(), &held) != 0 ||
      ::fstatat(opened.parent.fd(), opened.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino ||
      ::unlinkat(opened.parent.fd(), opened.name.c_str(), 0) != 0) {
    return fail(kBusy);
  }
  return {};
}

Result<std::string> read_bounded(int fd, std::size_t bound) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail("Cannot read private file");
  return read_private_file(fd, bound);
}

}  // namespace

Result<void> remove_code_file(std::string_view path, const CodeRemovalProof& proof) {
  // A malformed proof is refused before the file is opened or locked.
  if (proof.sha256.size() != 64 || proof.bytes > kCodeFileBound) return fail("Code removal proof exceeds its bound");
  auto opened = open_verified(path, "Code parent unavailable", false);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return {};
  struct stat st {};
  if (::fstat((*opened)->file.get(), &st) != 0) return fail("Cannot verify code removal digest");
  // The cheap test comes first: a file of 4100 bytes against a proof of 4096 is refused without
  // hashing.
  if (static_cast<std::uint64_t>(st.st_size) != proof.bytes) return fail("Code file size changed; not removed");
  auto digest = hash_held_file((*opened)->file.get());
  if (!digest) return fail("Cannot verify code removal digest");
  // The lock is advisory, so a writer that ignores it can append during the hashing. A second look
  // at the size catches growth; a file that shrank before it was read fails on the digest.
  struct stat after {};
  if (::fstat((*opened)->file.get(), &after) != 0) return fail("Cannot verify code removal digest");
  if (static_cast<std::uint64_t>(after.st_size) > proof.bytes) return fail("Code file grew; not removed");
  if (*digest != proof.sha256) return fail("Code digest changed; not removed");
  return remove_opened(**opened);
}

Result<std::optional<std::string>> read_shell_metadata(std::string_view path, std::size_t bound) {
  auto opened = open_verified(path, "Shell metadata parent unavailable", true);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<std::string>();
  // A caller can lower the bound but not raise it above kShellMetadataBound.
  auto bytes = read_bounded((*opened)->file.get(), std::min(bound, kShellMetadataBound));
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

Result<void> remove_shell_metadata(std::string_view path, std::string_view expected) {
  auto opened = open_verified(path, "Shell metadata parent unavailable", true);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return {};
  auto bytes = read_bounded((*opened)->file.get(), kShellMetadataBound);
  if (!bytes) return std::unexpected(bytes.error());
  // The whole text must match, so a file edited since it was written is kept. It stays open and
  // locked from this read to the unlink.
  if (*bytes != expected) return fail("Shell metadata changed; not removed");
  return remove_opened(**opened);
}

}  // namespace vurn::platform::installation
