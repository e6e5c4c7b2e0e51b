/*
 * Deletes a private folder with everything below it, and lists, inspects, copies and flushes
 * entries of private folders. Work on entries goes through open directory descriptors and takes a
 * link at a name as the link itself, not as its target. Copying does not flush: a caller that
 * needs the copy to survive a crash calls sync_private_file for the file and
 * sync_private_directory for its folder.
 */
#include "platform/private_files/private_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "platform/files/unique_fd.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform {
namespace {

// Also closes the descriptor that was handed to fdopendir, so that one must not be closed
// separately.
struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// False means that an unknown part of the data may already have been written.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Empties the folder open as `fd` (which it keeps) and everything below it.
bool remove_contents(int fd) {
  // Opening "." gives the listing its own descriptor and read position, while fd stays usable for
  // the unlinks below.
  const int listing_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return false;
  std::unique_ptr<DIR, DirClose> listing(::fdopendir(listing_fd));
  // A failed fdopendir does not take the descriptor over, so it has to be closed by hand.
  if (!listing) {
    ::close(listing_fd);
    return false;
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return false;
      break;
    }
    const std::string_view name = entry->d_name;
    // Following these two would lead the recursion back into this folder or up into its parent.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Removal starts only after the listing is complete, so that deleting entries cannot disturb the
  // reading. The first failure stops the work: what is gone stays gone, and the rest remains.
  for (const std::string& name : names) {
    struct stat st {};
    // A link is judged as a link even when it points to a folder, so it goes to the plain unlink
    // below and its target is untouched.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      // If the name has become a link since the check above, this open fails instead of descending
      // into the target.
      const int raw = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (raw < 0) return false;
      UniqueFd child(raw);
      if (!remove_contents(child.get())) return false;
      // AT_REMOVEDIR removes only an empty folder, so the contents must go first.
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) return false;
    } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void> remove_private_tree(std::string_view path) {
  auto parsed = parse_private_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  // "/" has no last name, and leaf() and parent() require one.
  if (!parsed->has_parent()) return fail("Cannot remove private directory");
  auto parent = PrivateDirectory::open(parsed->parent().text());
  if (!parent) return std::unexpected(parent.error());
  const std::string leaf(parsed->leaf());
  struct stat st {};
  if (::fstatat(parent->fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A folder that is already missing counts as removed, so repeating a finished removal
    // succeeds.
    if (errno == ENOENT) return {};
    return fail("Cannot remove private directory");
  }
  // A plain file or a link at this name is refused, not deleted.
  if (!S_ISDIR(st.st_mode)) return fail("Cannot remove private directory");
  const int raw = ::openat(parent->fd(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return fail("Cannot remove private directory");
  UniqueFd folder(raw);
  if (!remove_contents(folder.get()) || ::unlinkat(parent->fd(), leaf.c_str(), AT_REMOVEDIR) != 0) {
    return fail("Cannot remove private directory");
  }
  return {};
}

Result<std::vector<std::string>> list_private_entries(const PrivateDirectory& dir) {
  // A listing of its own: the directory's descriptor stays with its chain.
  const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("Cannot list private directory");
  std::unique_ptr<DIR, DirClose> listing(::fdopendir(fd));
  if (!listing) {
    ::close(fd);
    return fail("Cannot list private directory");
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return fail("Cannot list private directory");
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // The names stand in the order in which the file system returned them, not sorted.
  return names;
}

Result<EntryKind> private_entry_kind(const PrivateDirectory& dir, std::string_view name) {
  struct stat st {};
  // The copy into a string supplies the terminating zero that a string_view does not promise.
  if (::fstatat(dir.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("Cannot inspect private entry");
  }
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  // Sockets, FIFOs and devices end up here.
  return EntryKind::other;
}

Result<void> copy_private_entry(const PrivateDirectory& from, std::string_view name, const PrivateDirectory& to,
                                bool keep_execute) {
  auto source = open_private_entry_for_read(from, name);
  if (!source) return std::unexpected(source.error());
  // The open can succeed and still yield no file; here that becomes a failure, since there is
  // nothing to copy.
  if (!*source) return fail("Private file unavailable");
  const int in = (*source)->get();
  // Runs on the open descriptor and before the target is created, so a refused source leaves
  // nothing in the target folder.
  if (auto ok = check_private_file_identity(in, false); !ok) return ok;
  struct stat st {};
  if (::fstat(in, &st) != 0) return fail("Cannot inspect private entry");
  // Only the owner's execute bit can carry over: with keep_execute a source of 0755 gives 0700 and
  // one of 0644 gives 0600. Group and other bits are dropped.
  const mode_t mode = keep_execute && (st.st_mode & S_IXUSR) ? 0700 : 0600;
  // O_EXCL makes the copy fail when the name already exists in the target folder, so nothing is
  // overwritten.
  const int raw = ::openat(to.fd(), std::string(name).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (raw < 0) return fail("Cannot create private copy");
  UniqueFd out(raw);
  std::array<char, 65536> block{};
  for (;;) {
    auto got = read_private_block(in, block);
    if (!got) return std::unexpected(got.error());
    // A block of zero bytes marks the end of the source; an empty file therefore gives an empty
    // copy.
    if (*got == 0) break;
    if (!write_all(out.get(), block.data(), *got)) return fail("Cannot write private copy");
  }
  // Write errors that only the flush reports surface in sync_private_file.
  return {};
}

Result<void> sync_private_file(std::string_view path) {
  const int raw = ::open(std::string(path).c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) return fail("Cannot open private file for flushing");
  UniqueFd file(raw);
  if (::fsync(file.get()) != 0) return fail("Cannot flush private file");
  return {};
}

// Flushing a file does not flush the name that leads to it, so after creating, renaming or
// removing an entry its folder needs this flush as well.
Result<void> sync_private_directory(const PrivateDirectory& dir) {
  // The chain's descriptors only name the folders; a flush needs an open one.
  const int raw = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return fail("Cannot flush private directory");
  UniqueFd folder(raw);
  if (::fsync(folder.get()) != 0) return fail("Cannot flush private directory");
  return {};
}

}  // namespace vurn::platform
