/*
 * Replaces or creates one small file while holding its folder open, and stops when the file or
 * folder is not as the caller last saw it. write_shell_metadata walks to the parent folder,
 * compares the present file with the captured bytes, writes a temporary file and checks again just
 * before the rename or link. The target and the temporary file are reached through the held folder
 * descriptor, not by full path. A return on failure after the temporary file exists must remove it
 * through discard.
 */
#include "platform/installation/shell_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/files/unique_fd.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_temp_file.h"

namespace vurn::platform::installation {

namespace {

constexpr std::string_view kParentNotPrivateText = "Shell metadata folder is not a private folder of this user";
constexpr std::string_view kNotRegularText = "Shell metadata is not a regular file of this user";

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

// Opens every folder of an absolute path from the root without following a
// link; the last one must belong to this user and be writable by nobody
// else.
Result<UniqueFd> open_parent(const std::filesystem::path& parent) {
  if (!parent.is_absolute()) return refuse(kShellMetadataParentText);
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return refuse(kShellMetadataParentText);
  for (const auto& part : parent.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return refuse(kShellMetadataParentText);
    // O_NOFOLLOW guards only the last component of a path, so each folder is opened as a single
    // name below the one already held.
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return refuse(kShellMetadataParentText);
    current = std::move(next);
  }
  struct stat info {};
  if (::fstat(current.get(), &info) != 0) return refuse(kShellMetadataParentText);
  // Only the last folder is tested: mode 0755 passes, 0775 or 0757 does not.
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(kParentNotPrivateText);
  return current;
}

// Inode numbers are unique only within one device, so both are compared.
bool same_object(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The parent path still leads to the folder held open.
bool parent_unchanged(const std::filesystem::path& parent, int dir) {
  struct stat held {};
  struct stat named {};
  return ::fstat(dir, &held) == 0 && ::lstat(parent.c_str(), &named) == 0 && S_ISDIR(named.st_mode) &&
         same_object(held, named);
}

bool write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // The bytes must reach the disk before the rename or link gives them the target's name;
  // otherwise a crash could leave that name on incomplete content.
  return ::fsync(fd) == 0;
}

// The file's bytes from its start, through the descriptor held open.
std::optional<std::string> read_held(int fd) {
  // An earlier read may have moved the offset; the same descriptor is read again before the
  // rename.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  auto content = read_private_file(fd, kShellMetadataBound);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

Result<void> write_shell_metadata(std::string_view path, std::string_view content,
                                  const std::optional<std::string>& captured) {
  if (content.size() > kShellMetadataBound || (captured && captured->size() > kShellMetadataBound)) {
    return refuse(kShellMetadataTooLargeText);
  }
  const std::filesystem::path target(path);
  const std::filesystem::path parent = target.parent_path();
  const std::string name = target.filename().string();
  if (parent.empty() || name.empty() || name == "." || name == "..") return refuse(kShellMetadataParentText);
  auto dir = open_parent(parent);
  if (!dir) return std::unexpected(dir.error());

  UniqueFd existing(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat existing_info {};
  if (existing.get() < 0) {
    if (errno != ENOENT) return refuse(errno == ELOOP ? kNotRegularText : kShellMetadataCreateText);
    if (captured) return refuse(kShellMetadataDisappearedText);
  } else {
    // A second hard link is refused because the rename would replace only this name and leave the
    // other with the old bytes.
    if (::fstat(existing.get(), &existing_info) != 0 || !S_ISREG(existing_info.st_mode) ||
        existing_info.st_uid != ::geteuid() || existing_info.st_nlink != 1) {
      return refuse(kNotRegularText);
    }
    if (existing_info.st_size > static_cast<off_t>(kShellMetadataBound)) return refuse(kShellMetadataTooLargeText);
    auto current = read_held(existing.get());
    if (!current) return refuse(kShellMetadataChangedText);
    // A file found where the caller captured none counts as changed. This also ensures that
    // captured holds a value whenever existing is open, which the later comparison relies on.
    if (!captured || *current != *captured) return refuse(kShellMetadataChangedText);
  }

  // Created in the target's folder, since rename and link work only within one filesystem.
  auto temp = create_private_temp_file(dir->get());
  if (!temp) return refuse(kShellMetadataWriteFailedText);
  const auto discard = [&] { ::unlinkat(dir->get(), temp->name.c_str(), 0); };
  // The mask keeps the permission bits and drops the file type: 0100644 becomes 0644.
  const mode_t mode = existing.get() >= 0 ? (existing_info.st_mode & 07777) : mode_t{0600};
  if (::fchmod(temp->fd.get(), mode) != 0 || !write_all(temp->fd.get(), content)) {
    discard();
    return refuse(kShellMetadataWriteFailedText);
  }

  // Just before the rename: the folder is still the one named, and the
  // target is still the file read (or still absent) with the bytes read.
  if (!parent_unchanged(parent, dir->get())) {
    discard();
    return refuse(kShellMetadataChangedText);
  }
  if (existing.get() >= 0) {
    struct stat now {};
    const bool same = ::fstatat(dir->get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      same_object(now, existing_info) && now.st_nlink == 1;
    // Identity alone is not enough: the file may have been rewritten in place, so its bytes are
    // compared again.
    const auto reread = same ? read_held(existing.get()) : std::nullopt;
    if (!reread || *reread != *captured) {
      discard();
      return refuse(kShellMetadataChangedText);
    }
    if (::renameat(dir->get(), temp->name.c_str(), dir->get(), name.c_str()) != 0) {
      discard();
      return refuse(kShellMetadataWriteFailedText);
    }
  } else {
    // A new file: linked under its name only when nothing took the name.
    if (::linkat(dir->get(), temp->name.c_str(), dir->get(), name.c_str(), 0) != 0) {
      // Saved first, because unlinkat in discard may overwrite errno.
      const int error = errno;
      discard();
      return refuse(error == EEXIST ? kShellMetadataCreateText : kShellMetadataWriteFailedText);
    }
    // The new file has two names until this removes the temporary one; the next write needs a link
    // count of 1.
    discard();
  }
  ::fsync(dir->get());
  return Result<void>();
}

}  // namespace vurn::platform::installation
