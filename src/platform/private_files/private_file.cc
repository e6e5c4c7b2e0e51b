/*
 * Reads, replaces, removes and appends to one user's files by name, relative to a chain of
 * directory descriptors opened from the root down. A write passes through four stages: the current
 * file is opened and compared with what the caller expects, the new content is flushed to a
 * temporary file, the directory and the target are checked again, and a rename puts the content in
 * place. The path-based functions at the end parse a path, open its parent as a PrivateDirectory
 * and hand the leaf name to it. Public operations wrap a private counterpart in a
 * PrivateRefusalScope, and errors travel back as Result values. Temporary files belong to
 * StagedFile objects, so an early return on any step also cleans up.
 */
#include "platform/private_files/private_file.h"

#include "platform/private_files/private_persist_error.h"
#include "platform/private_files/private_refusal.h"
#include "platform/private_files/private_root.h"
#include "platform/private_files/private_temp_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vurn::platform {
namespace {

constexpr const char* kOpenError = "Cannot open private file; access, type or sharing conflict";
constexpr const char* kChainMissing = "Private parent directory unavailable";
// Taking data() of this view gives a terminated C string only because the view spans a whole
// string literal.
constexpr const char* kChangedBeforeWrite = kPrivateFileChangedText.data();
constexpr const char* kChangedBeforeRemove = "Private file changed; nothing removed";
constexpr const char* kPersistError = kPrivatePersistError.data();
constexpr const char* kTooLarge = "Private file exceeds its size bound";

Error link_refusal() { return private_refusal(PrivateRefusal::link_or_unexpected_type); }

// A failed write or flush, by the errno it left: a full disk says so.
std::unexpected<Error> persist_failure() {
  // Reads errno at once, so call it directly after the failed system call. In a return statement
  // it runs before the caller's locals are destroyed, so the unlink and close of a dropped
  // StagedFile cannot overwrite the value.
  return fail(private_persist_failure(errno));
}

// "Some(17)": the optional OS error code as the error texts show it.
std::string os_code_text(int code) { return "Some(" + std::to_string(code) + ")"; }

// With O_DIRECTORY and O_NOFOLLOW together, Linux may answer ENOTDIR rather than ELOOP for a
// symbolic link. A plain file in a directory's place gives ENOTDIR too, and both cases share one
// refusal.
bool is_link_refusal(int error) { return error == ELOOP || error == ENOTDIR; }

// The missing folder named, so that the user knows which one to make.
std::unexpected<Error> chain_missing(std::string_view folder) {
  return fail(std::string(kChainMissing) + ": " + std::string(folder));
}

// `shown`: the member's path, for the error of a missing one.
Result<UniqueFd> open_chain_member(int parent, const char* name, std::string_view shown) {
  // A negative parent marks the start of the chain, used for "/" alone. O_PATH needs no read
  // permission on the directory, and the descriptor still serves openat and fstat, but it cannot
  // be used for fsync or fchmod.
  const int fd = parent < 0 ? ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC)
                            : ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return chain_missing(shown);
    if (is_link_refusal(errno)) return fail(link_refusal());
    return fail(Error::conflict(kOpenError));
  }
  UniqueFd owned(fd);
  if (auto ok = check_private_file_identity(owned.get(), true); !ok) {
    return std::unexpected(ok.error());
  }
  return owned;
}

// What an in-place write changes: the size or, at the least, the
// modification and change times.
struct FileStamp {
  // Device and inode tell which file it is; the other fields tell whether it was touched. The
  // access time is left out, because reading the file for the comparison may change it.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The change time matters beside the modification time: a program can set the latter back with
// utimensat, but doing so moves the former. A chmod moves it as well, so a stamp must be taken
// after the mode has been reset.
bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed;
}

// An empty result never equals a stamp taken earlier, so a failing fstat during the later check
// counts as a change and stops the operation.
std::optional<FileStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Clears O_NONBLOCK, which opens carry so that a FIFO cannot hang them.
void make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Refuses an open file that is not a single-linked regular file of the
// current user, then makes it owner-only again.
Result<void> reassert_private_file(int fd) {
  // Identity comes first, so that a file with a second name elsewhere is refused before its mode
  // is touched.
  if (auto ok = check_private_file_identity(fd, false); !ok) return ok;
  return restrict_private_file_acl(fd, private_security_descriptor());
}

// True for an open file that no name leads to any more.
bool unlinked(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// Opens an existing file for reading and re-asserts its protection; absent
// when there is no such name. A file that a rename replaced since the open
// has no link left (which the check refuses); the name is then opened again.
Result<std::optional<UniqueFd>> open_private_file_for_read(int dir, const std::string& name) {
  // For example, a rename replaces the file just after the first open: its link count drops to 0
  // and the second pass opens the new file. After three such losses in a row the result of the
  // last check is returned instead of looping on.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    const int fd =
        ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::optional<UniqueFd>();
      if (errno == ELOOP) return fail(link_refusal());
      return fail(Error::conflict(kOpenError));
    }
    UniqueFd owned(fd);
    make_blocking(owned.get());
    // The outcome is kept and not acted on yet. A file that was just replaced fails this check
    // with a link count of 0, and returning that error here would report a refusal for what is
    // only a concurrent write.
    auto ok = reassert_private_file(owned.get());
    if (attempt < kAttempts && unlinked(owned.get())) continue;
    if (!ok) return std::unexpected(ok.error());
    return std::optional<UniqueFd>(std::move(owned));
  }
}

// Writes at the descriptor's own position, so it suits a new, empty file. A short write is
// continued with the remaining bytes, and a signal before any byte was written repeats the call.
// On failure errno is left for persist_failure().
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `content` from the start of the file.
bool pwrite_all(int fd, std::string_view content) {
  // The offset is explicit because filling a spare with placeholder bytes left the descriptor's
  // position at their end. A plain write would append after them.
  off_t offset = 0;
  while (!content.empty()) {
    const ssize_t n = ::pwrite(fd, content.data(), content.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// Best effort: the rename is done and visible; a directory that cannot be
// flushed does not make the write a failure.
void sync_directory(int dir) {
  // The chain holds O_PATH descriptors, which fsync rejects, so the same directory is opened again
  // through "." for reading.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Renames without replacing; falls back to link + unlink on file systems
// without RENAME_NOREPLACE. Returns 0 or an errno value.
int rename_no_replace(int dir, const char* from, const char* to) {
  // EINVAL means that the file system lacks the flag and ENOSYS that the kernel lacks the call.
  // Any other error, such as EEXIST, is the real answer. The fallback keeps the promise, since
  // linkat also fails with EEXIST when the new name is taken.
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(dir, from, dir, to, 0) != 0) return errno;
  ::unlinkat(dir, from, 0);
  return 0;
}

// A caller can lower the limit but not raise it: a bound of 16 MiB still reads at most 8 MiB.
Result<std::string> read_bounded(int fd, std::size_t bound) {
  return read_private_file(fd, std::min(bound, kPrivateFileBound));
}

// Absent matches only absent. An empty file and a missing file are different states, so expecting
// "" where no file exists is a mismatch.
bool matches(const std::optional<std::string>& current, const std::optional<std::string>& expected) {
  return current.has_value() == expected.has_value() && (!current || *current == *expected);
}

// A path as private storage opens it: checked, and under a private root
// with that root's real path.
Result<PrivatePath> storage_path(std::string_view path) {
  auto parsed = parse_private_path(path);
  if (!parsed) return parsed;
  return resolve_private_path(std::move(*parsed));
}

// The callers go on to split the path into parent() and leaf(), which needs at least one name. The
// text for a path without a parent differs between log files and other files, so it is passed in.
Result<PrivatePath> parse_with_parent(std::string_view path, const char* no_parent) {
  auto parsed = storage_path(path);
  if (!parsed) return parsed;
  if (!parsed->has_parent()) return fail(no_parent);
  return parsed;
}

}  // namespace

// The effective user id is taken, as this is the id the kernel gives to files the process creates.
PrivateOwner private_security_descriptor() { return PrivateOwner{static_cast<unsigned>(::geteuid())}; }

Result<void> restrict_private_file_acl(int fd, const PrivateOwner& owner) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Cannot inspect private file ownership");
  // Tested before the mode is changed, because a process with root privileges could otherwise
  // succeed in changing another user's file.
  if (st.st_uid != owner.uid) return fail(private_refusal(PrivateRefusal::other_owner));
  const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
  // The mask includes the setuid, setgid and sticky bits, so 0644 and 04600 both become 0600. A
  // mode that is already right skips fchmod, which leaves the change time, and with it any
  // FileStamp, as it was.
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    return fail("Cannot restrict private file ACL");
  }
  return {};
}

Result<void> check_private_file_identity(int fd, bool want_directory) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Cannot inspect private file");
  // The link count must be exactly 1: a count of 2 or more means another name leads to the file,
  // and 0 means it was deleted or replaced since it was opened.
  const bool ok = want_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && st.st_nlink == 1;
  if (!ok) return fail(link_refusal());
  return {};
}

Result<std::string> read_private_file(int fd, std::size_t bound) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Cannot inspect private file");
  // Refuses by the reported size before any memory is set aside, which also keeps the first buffer
  // below within bound + 1 bytes.
  if (static_cast<std::size_t>(st.st_size) > bound) return fail(kTooLarge);
  std::string content;
  // The extra byte leaves room to see the end of the file without growing the buffer. A file of
  // 100 bytes gets 101: the first read returns 100, the next returns 0 and the loop ends.
  content.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  // Read until end of file, never more than bound + 1 bytes: a file that
  // grew meanwhile is refused rather than cut.
  while (true) {
    // A full buffer means the file is longer than fstat said. With a bound of 10000 and a reported
    // size of 100, the buffer goes from 101 to 4096, 8192 and then 10001 bytes; filling that last
    // one proves the file is over the bound.
    if (used == content.size()) {
      if (used > bound) return fail(kTooLarge);
      content.resize(std::min(bound + 1, std::max<std::size_t>(used * 2, 4096)));
    }
    // pread ignores the descriptor's position, which for a file kept open since it was written
    // stands at the end of its content. The same descriptor can therefore be read again from the
    // start.
    const ssize_t n = ::pread(fd, content.data() + used, content.size() - used,
                              static_cast<off_t>(used));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot read private file");
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > bound) return fail(kTooLarge);
  content.resize(used);
  return content;
}

// The scope is set up before the operation runs and receives its result together with the path
// concerned. The other public operations follow the same pattern. Scopes can nest, as the
// path-based functions below call these methods from inside a scope of their own.
Result<PrivateDirectory> PrivateDirectory::open(std::string_view path) {
  PrivateRefusalScope scope;
  return scope.report(open_chain(path), path);
}

Result<PrivateDirectory> PrivateDirectory::open_chain(std::string_view path) {
  auto parsed = storage_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<UniqueFd> chain;
  // The chain has one descriptor more than the path has names: for /a/b they are "/", a and b. So
  // chain_[i] is the directory that holds names[i], and chain_[i + 1] is what that name led to.
  // verify() and verify_leaf() rely on this.
  chain.reserve(parsed->names.size() + 1);
  auto root = open_chain_member(-1, "/", "/");
  if (!root) return std::unexpected(root.error());
  chain.push_back(std::move(*root));
  std::string shown;
  for (const std::string& name : parsed->names) {
    shown += "/" + name;
    // Each name is looked up in the descriptor opened just before it, so renaming a folder higher
    // up during the walk cannot lead it into another tree.
    auto next = open_chain_member(chain.back().get(), name.c_str(), shown);
    if (!next) return std::unexpected(next.error());
    chain.push_back(std::move(*next));
  }
  return PrivateDirectory(std::move(*parsed), std::move(chain));
}

// Looks up each name again in its parent's descriptor and compares it with the descriptor opened
// at the start. The descriptors stay usable after a folder is moved, so without this a write could
// land in a directory the path no longer reaches. The error names the first member that fails.
Result<void> PrivateDirectory::verify() const {
  std::string shown;
  for (std::size_t i = 0; i < path_.names.size(); ++i) {
    shown += "/" + path_.names[i];
    if (!names_open_file(chain_[i].get(), path_.names[i], chain_[i + 1].get())) return chain_missing(shown);
  }
  return {};
}

std::string PrivateDirectory::entry_text(std::string_view name) const {
  std::string text = path_.text();
  // The root has no names and its text already ends in a slash, so a second one is not added.
  if (!path_.names.empty()) text += '/';
  return text += name;
}

Result<std::optional<std::string>> PrivateDirectory::read(std::string_view name,
                                                          std::size_t bound) const {
  PrivateRefusalScope scope;
  return scope.report(read_entry(name, bound), entry_text(name));
}

Result<void> PrivateDirectory::write(std::string_view name, std::string_view content,
                                     const std::optional<std::string>& expected) const {
  PrivateRefusalScope scope;
  // The last argument says whether the directory is held open across many writes. False here makes
  // write_entry() clear leftover temporary files and check the whole chain; replace() passes true
  // and skips both in favour of verify_leaf().
  return scope.report(write_entry(name, content, expected, false), entry_text(name));
}

Result<void> PrivateDirectory::replace(std::string_view name, std::string_view content,
                                       const std::optional<std::string>& expected) const {
  PrivateRefusalScope scope;
  return scope.report(write_entry(name, content, expected, true), entry_text(name));
}

void PrivateDirectory::remove_stale_temp_files() const { remove_stale_private_temp_files(fd()); }

Result<void> PrivateDirectory::verify_leaf() const {
  const std::size_t n = path_.names.size();
  // For /a/b, n is 2 and b is looked up in the descriptor of a. The root has no name in a parent,
  // so with n at 0 there is nothing to check and the index n - 1 is not used.
  if (n > 0 && !names_open_file(chain_[n - 1].get(), path_.names[n - 1], chain_[n].get())) {
    return chain_missing(path_.text());
  }
  return {};
}

Result<void> PrivateDirectory::remove(std::string_view name, std::string_view expected) const {
  PrivateRefusalScope scope;
  return scope.report(remove_entry(name, expected), entry_text(name));
}

Result<UniqueFd> PrivateDirectory::open_log(std::string_view name) const {
  PrivateRefusalScope scope;
  return scope.report(open_log_entry(name), entry_text(name));
}

Result<std::optional<std::string>> PrivateDirectory::read_entry(std::string_view name,
                                                                std::size_t bound) const {
  // The name goes straight to openat, which would also resolve slashes and "..". The check comes
  // before any system call sees it.
  if (!is_plain_name(name)) return fail(private_refusal(PrivateRefusal::unsupported_name));
  auto file = open_private_file_for_read(fd(), std::string(name));
  if (!file) return std::unexpected(file.error());
  // A missing file is a successful, empty result and not an error, so callers can tell "nothing
  // stored yet" from "could not be read".
  if (!*file) return std::optional<std::string>();
  auto content = read_bounded((*file)->get(), bound);
  if (!content) return std::unexpected(content.error());
  return std::optional<std::string>(std::move(*content));
}

// The file a write is about to replace, open so that the rename can be
// checked to replace the very file that was compared, unchanged since.
struct PrivateDirectory::CheckedTarget {
  // Both fields are set, or both are empty when the name did not exist. Keeping the file open also
  // keeps its inode number from being reused, so a later match of device and inode really means
  // the same file.
  std::optional<UniqueFd> file;
  std::optional<FileStamp> stamp;
};

Result<PrivateDirectory::CheckedTarget> PrivateDirectory::check_target(int dir, const std::string& name,
                                                                        const std::optional<std::string>& expected) {
  auto target = open_private_file_for_read(dir, name);
  if (!target) return std::unexpected(target.error());
  if (!*target) {
    // The caller last saw content but the file is gone, so writing now would bring back something
    // that was deleted elsewhere.
    if (!matches(std::nullopt, expected)) return fail(kChangedBeforeWrite);
    return CheckedTarget{};
  }
  return check_open_target(std::move(**target), expected);
}

// Unlike check_target(), this has no success case for a missing name: the caller says it placed a
// file, so a name that is gone or leads elsewhere counts as an outside change.
Result<PrivateDirectory::CheckedTarget> PrivateDirectory::check_placed_target(int dir, const std::string& name,
                                                                               UniqueFd file,
                                                                               const std::optional<std::string>& expected) {
  // Checked as an opened one is, once the name is seen to still lead to it.
  if (!names_open_file(dir, name, file.get())) return fail(kChangedBeforeWrite);
  if (auto ok = reassert_private_file(file.get()); !ok) return std::unexpected(ok.error());
  return check_open_target(std::move(file), expected);
}

Result<PrivateDirectory::CheckedTarget> PrivateDirectory::check_open_target(UniqueFd file,
                                                                             const std::optional<std::string>& expected) {
  CheckedTarget out;
  // The order matters: the stamp follows the mode reset done by both callers, which may move the
  // change time, and precedes the read, so that a change made during the read shows up when
  // put_in_place() compares stamps.
  out.stamp = stamp_of(file.get());
  if (!out.stamp) return fail("Cannot inspect private file");
  auto read = read_bounded(file.get(), kPrivateFileBound);
  if (!read) return std::unexpected(read.error());
  if (!matches(std::optional<std::string>(std::move(*read)), expected)) return fail(kChangedBeforeWrite);
  out.file = std::move(file);
  return out;
}

Result<void> PrivateDirectory::write_entry(std::string_view name_view, std::string_view content,
                                           const std::optional<std::string>& expected, bool held) const {
  // Size, name and expected content are all checked before the temporary file is created, so a
  // write refused for one of these leaves nothing behind to clean up.
  if (content.size() > kPrivateFileBound) return fail(kTooLarge);
  if (!is_plain_name(name_view)) return fail(private_refusal(PrivateRefusal::unsupported_name));
  const std::string name(name_view);
  auto target = check_target(fd(), name, expected);
  if (!target) return std::unexpected(target.error());
  // Writes that crashed left their temporary files here.
  if (!held) remove_stale_private_temp_files(fd());
  auto staged = stage_entry(content);
  if (!staged) return std::unexpected(staged.error());
  // The returned Placement is dropped at the end of this function, which closes both the new file
  // and the one it replaced.
  auto placed = put_in_place(std::move(*staged), name, std::move(*target), held);
  if (!placed) return std::unexpected(placed.error());
  return {};
}

// A moved-from or published object no longer holds a descriptor and returns at once. The directory
// descriptor is borrowed, not owned, so the PrivateDirectory must still be open when this runs.
StagedFile::~StagedFile() {
  if (fd_.get() < 0) return;
  // Only while the name still leads to this file: another may be there now.
  if (names_open_file(dir_, name_, fd_.get())) ::unlinkat(dir_, name_.c_str(), 0);
  fd_.reset();  // the lock goes with the descriptor
}

Result<StagedFile> PrivateDirectory::new_temp_file() const {
  auto created = create_private_temp_file(fd());
  if (!created) return std::unexpected(created.error());
  StagedFile staged(fd(), std::move(created->name), std::move(created->fd));
  // On every refusal below the temporary file goes with `staged`.
  if (auto ok = check_private_file_identity(staged.fd_.get(), false); !ok) return std::unexpected(ok.error());
  if (auto ok = restrict_private_file_acl(staged.fd_.get(), private_security_descriptor()); !ok) {
    return std::unexpected(ok.error());
  }
  return staged;
}

Result<StagedFile> PrivateDirectory::stage_entry(std::string_view content) const {
  if (content.size() > kPrivateFileBound) return fail(kTooLarge);
  auto staged = new_temp_file();
  if (!staged) return staged;
  // The content is flushed before any rename can happen. Otherwise a crash shortly after the
  // rename could leave the final name leading to an empty or partly written file.
  if (!write_all(staged->fd_.get(), content) || ::fsync(staged->fd_.get()) != 0) return persist_failure();
  return staged;
}

Result<std::vector<SpareFile>> PrivateDirectory::prepare(std::size_t size, std::size_t count) const {
  PrivateRefusalScope scope;
  // The work runs inside a lambda so that its early returns all end in the single report() call
  // below. When one of them fails, the files made so far are removed as the vector is destroyed.
  auto prepared = [&]() -> Result<std::vector<SpareFile>> {
    if (size > kPrivateFileBound) return fail(kTooLarge);
    const std::string placeholder(size, '\n');
    std::vector<StagedFile> made;
    for (std::size_t i = 0; i < count; ++i) {
      auto staged = new_temp_file();
      if (!staged) return std::unexpected(staged.error());
      if (!write_all(staged->fd_.get(), placeholder)) return persist_failure();
      made.push_back(std::move(*staged));
    }
    // Written back together (which places their blocks), then one flush:
    // the file system records all of them in the one journal commit it
    // makes. A spare's placeholder need not be durable, as the stage into
    // it flushes what it needs; this only keeps that flush from having to
    // record new blocks.
    for (const StagedFile& file : made) {
      (void)::sync_file_range(file.fd_.get(), 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    // With a count of 0 nothing was made, and back() on an empty vector would be undefined.
    if (!made.empty() && ::fsync(made.back().fd_.get()) != 0) return persist_failure();
    std::vector<SpareFile> spares;
    // The placeholder size travels with each spare, so that the later stage can tell whether the
    // file's length has to change.
    for (StagedFile& file : made) spares.push_back(SpareFile(std::move(file), size));
    return spares;
  }();
  return scope.report(std::move(prepared), path_.text());
}

Result<StagedFile> PrivateDirectory::stage_spare_entry(std::string_view content, SpareFile spare) const {
  if (content.size() > kPrivateFileBound) return fail(kTooLarge);
  StagedFile& staged = spare.file_;
  // The temporary name means something only relative to the directory it was created in; the
  // publish would look for it in this one.
  if (staged.dir_ != fd()) return fail("Spare file belongs to another directory");
  // A spare kept since its making is written only while its name still leads
  // to it, since the publish renames that name.
  if (!names_open_file(fd(), staged.name_, staged.fd_.get())) return stage_entry(content);
  const int file = staged.fd_.get();
  // Content shorter than the spare needs the cut: 100 bytes over a 4096-byte spare would otherwise
  // keep 3996 placeholder bytes at the end. Longer content extends the file first and then
  // overwrites all of it.
  if (content.size() != spare.size_ && ::ftruncate(file, static_cast<off_t>(content.size())) != 0) {
    return persist_failure();
  }
  // fdatasync: the bytes, and the size when it changed; no timestamps.
  if (!pwrite_all(file, content) || ::fdatasync(file) != 0) return persist_failure();
  // The explicit move is needed because this is a reference into the spare and not a local object.
  // It leaves the spare without a descriptor, so its destructor does not delete the file just
  // staged.
  return std::move(staged);
}

Result<Placement> PrivateDirectory::publish_entry(StagedFile staged, std::string_view name_view,
                                                  std::optional<PlacedFile> last,
                                                  const std::optional<std::string>& expected) const {
  if (!is_plain_name(name_view)) return fail(private_refusal(PrivateRefusal::unsupported_name));
  if (staged.dir_ != fd()) return fail("Staged file belongs to another directory");
  const std::string name(name_view);
  // With a placed file from the previous publish, the target is checked through that descriptor;
  // otherwise the name is opened afresh. Either way the content is read and compared with the
  // expected value.
  auto target = last ? check_placed_target(fd(), name, std::move(last->fd_), expected)
                     : check_target(fd(), name, expected);
  if (!target) return std::unexpected(target.error());
  return put_in_place(std::move(staged), name, std::move(*target), true);
}

Result<Placement> PrivateDirectory::put_in_place(StagedFile staged, const std::string& name, CheckedTarget target,
                                                 bool held) const {
  // Shared last step of write(), replace() and publish(). Any return before the rename destroys
  // the staged file and so removes the temporary one, leaving the target as it was.
  const int dir = fd();
  // The temporary file stays open (and locked) until it is renamed.
  if (auto ok = held ? verify_leaf() : verify(); !ok) return std::unexpected(ok.error());
  const std::string& temp = staged.name_;
  if (target.file) {
    // Repeats the check right before the rename, because flushing the new content may have taken a
    // while. The name test catches a file swapped by rename; the stamp test catches one edited in
    // place, even when its size stayed the same.
    if (!names_open_file(dir, name, target.file->get()) || stamp_of(target.file->get()) != target.stamp) {
      return fail(kChangedBeforeWrite);
    }
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
      // Saved first, since building the message allocates memory and may change errno.
      const int code = errno;
      const char* kind = (code == EACCES || code == EPERM) ? "Private file replacement failed (OS "
                                                           : "Private file publication failed (OS ";
      return fail(kind + os_code_text(code) + ")");
    }
  } else if (const int code = rename_no_replace(dir, temp.c_str(), name.c_str()); code != 0) {
    // No file was there when the target was checked, so one that has appeared since must not be
    // overwritten. On Linux that case is EEXIST and the text ends in "(OS Some(17))".
    return fail("Private file publication failed (OS " + os_code_text(code) + ")");
  }
  // In place: nothing to remove. The file stays open as the placed one; its
  // lock, kept for a temporary file, goes.
  UniqueFd placed = std::move(staged.fd_);
  ::flock(placed.get(), LOCK_UN);
  // The rename changes the directory and not the file, so the earlier flush of the content does
  // not cover it.
  sync_directory(dir);
  UniqueFd replaced = target.file ? std::move(*target.file) : UniqueFd();
  return Placement{PlacedFile(std::move(placed)), std::move(replaced)};
}

Result<StagedFile> PrivateDirectory::stage(std::string_view content) const {
  PrivateRefusalScope scope;
  // A staged file has no final name yet, so the directory's path is reported instead of an
  // entry's.
  return scope.report(stage_entry(content), path_.text());
}

Result<StagedFile> PrivateDirectory::stage(std::string_view content, SpareFile spare) const {
  PrivateRefusalScope scope;
  return scope.report(stage_spare_entry(content, std::move(spare)), path_.text());
}

Result<Placement> PrivateDirectory::publish(StagedFile staged, std::string_view name,
                                            const std::optional<std::string>& expected) const {
  PrivateRefusalScope scope;
  return scope.report(publish_entry(std::move(staged), name, std::nullopt, expected), entry_text(name));
}

Result<Placement> PrivateDirectory::publish(StagedFile staged, std::string_view name, PlacedFile last,
                                            const std::optional<std::string>& expected) const {
  PrivateRefusalScope scope;
  return scope.report(publish_entry(std::move(staged), name, std::move(last), expected), entry_text(name));
}

Result<void> PrivateDirectory::remove_entry(std::string_view name_view,
                                            std::string_view expected) const {
  if (!is_plain_name(name_view)) return fail(private_refusal(PrivateRefusal::unsupported_name));
  const std::string name(name_view);
  auto target = open_private_file_for_read(fd(), name);
  if (!target) return std::unexpected(target.error());
  // Unlike a read, removal treats a missing file as a change: the caller names the content it
  // expects to delete, so something else has already removed it.
  if (!*target) return fail(kChangedBeforeRemove);
  // Taken before the read, as for a write, so that an edit during the comparison is noticed by the
  // second look before the unlink.
  const std::optional<FileStamp> checked = stamp_of((*target)->get());
  if (!checked) return fail("Cannot inspect private file");
  auto current = read_bounded((*target)->get(), kPrivateFileBound);
  if (!current) return std::unexpected(current.error());
  if (*current != expected) return fail(kChangedBeforeRemove);
  // The whole chain is checked here, even for a directory held open over many writes, since a
  // removal cannot be undone.
  if (auto ok = verify(); !ok) return ok;
  if (!names_open_file(fd(), name, (*target)->get()) || stamp_of((*target)->get()) != checked) {
    return fail(kChangedBeforeRemove);
  }
  if (::unlinkat(fd(), name.c_str(), 0) != 0) return fail("Cannot remove private file");
  sync_directory(fd());
  return {};
}

Result<UniqueFd> PrivateDirectory::open_log_entry(std::string_view name) const {
  if (!is_plain_name(name)) return fail(private_refusal(PrivateRefusal::unsupported_name));
  // A log is opened in place, with no temporary file and no comparison. O_APPEND makes each write
  // go to the current end, so two holders do not overwrite each other. For a FIFO without a
  // reader, O_NONBLOCK makes the open fail at once instead of waiting.
  const int raw = ::openat(fd(), std::string(name).c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                               O_CLOEXEC,
                           0600);
  if (raw < 0) return fail(errno == ELOOP ? link_refusal() : Error::conflict(kOpenError));
  UniqueFd file(raw);
  make_blocking(file.get());
  if (auto ok = check_private_file_identity(file.get(), false); !ok) return std::unexpected(ok.error());
  if (auto ok = restrict_private_file_acl(file.get(), private_security_descriptor()); !ok) {
    return std::unexpected(ok.error());
  }
  return file;
}

namespace {

// Makes missing parents first by calling itself. For /a/b/c with only /a present, it makes b and
// then c, each with mode 0700. Parents that already exist are opened but their modes are left
// alone; the directory asked for is reset even when it existed before.
Result<void> create_directory(std::string_view path) {
  auto parsed = storage_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->has_parent()) return fail("A drive root cannot be used as private storage");
  const PrivatePath parent = parsed->parent();
  struct stat st {};
  // stat follows links, so a parent that is a link to a directory counts as present here. The open
  // below does not follow it and refuses.
  if (::stat(parent.text().c_str(), &st) != 0) {
    if (auto ok = create_directory(parent.text()); !ok) return ok;
  }
  auto chain = PrivateDirectory::open(parent.text());
  if (!chain) return std::unexpected(chain.error());
  const std::string& leaf = parsed->leaf();
  // An existing entry is accepted at this point, whether it was there before or another process
  // just made it. The open and the checks that follow decide whether it is a usable directory.
  if (::mkdirat(chain->fd(), leaf.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Cannot create private directory");
  }
  // Opened for reading and not through O_PATH, because the mode reset at the end uses fchmod,
  // which rejects O_PATH descriptors.
  const int raw = ::openat(chain->fd(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return fail("Private directory unavailable");
    return fail(is_link_refusal(errno) ? link_refusal() : Error::conflict(kOpenError));
  }
  UniqueFd dir(raw);
  if (auto ok = check_private_file_identity(dir.get(), true); !ok) return ok;
  return restrict_private_file_acl(dir.get(), private_security_descriptor());
}

// The directory of a file about to be written or appended to. A missing one
// is made. An existing one is made owner-only only inside a private root;
// elsewhere (a shared directory the user only writes into) it must already
// be owner-only, and is never changed.
Result<void> prepare_parent(const PrivatePath& parent) {
  if (within_private_root(parent)) return create_directory(parent.text());
  struct stat st {};
  // lstat sees a dangling link as an existing entry, so it goes on to the open, which refuses it,
  // and no directory is created in its place.
  if (::lstat(parent.text().c_str(), &st) != 0) {
    if (errno == ENOENT) return create_directory(parent.text());
    return fail("Cannot inspect private directory");
  }
  auto chain = PrivateDirectory::open(parent.text());
  if (!chain) return std::unexpected(chain.error());
  // Owner and mode are read from the opened directory and not taken from the lstat above, which
  // may have described an entry replaced since.
  if (::fstat(chain->fd(), &st) != 0) return fail("Cannot inspect private directory");
  // The mask covers group, other and the special bits. Mode 0750 leaves 0050 and is refused, while
  // 0700 leaves 0 and passes.
  if (st.st_uid != ::geteuid() || (st.st_mode & 07077) != 0) {
    return fail(private_refusal(PrivateRefusal::shared_parent));
  }
  return {};
}

Result<std::optional<std::string>> read_file_in(std::string_view path, std::size_t bound) {
  auto parsed = parse_with_parent(path, "Invalid private directory");
  if (!parsed) return std::unexpected(parsed.error());
  const PrivatePath parent = parsed->parent();
  struct stat st {};
  if (::lstat(parent.text().c_str(), &st) != 0) {
    // A missing parent means that the file is missing too, so this is the empty result and not an
    // error. Opening the chain would have failed with the missing-folder text instead.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("Cannot inspect private directory");
  }
  auto dir = PrivateDirectory::open(parent.text());
  if (!dir) return std::unexpected(dir.error());
  return dir->read(parsed->leaf(), bound);
}

Result<void> write_file(std::string_view path, std::string_view content,
                        const std::optional<std::string>& expected) {
  // write_entry() makes this check as well, but by then prepare_parent() could already have
  // created directories for a write that cannot succeed.
  if (content.size() > kPrivateFileBound) return fail(kTooLarge);
  auto parsed = parse_with_parent(path, "Invalid private directory");
  if (!parsed) return std::unexpected(parsed.error());
  if (auto ok = prepare_parent(parsed->parent()); !ok) return ok;
  auto dir = PrivateDirectory::open(parsed->parent().text());
  if (!dir) return std::unexpected(dir.error());
  return dir->write(parsed->leaf(), content, expected);
}

Result<void> remove_file(std::string_view path, std::string_view expected) {
  auto parsed = parse_with_parent(path, "Invalid private directory");
  if (!parsed) return std::unexpected(parsed.error());
  // The parent is not prepared here as it is for a write: a missing directory is an error, and a
  // removal neither creates folders nor changes the mode of an existing one.
  auto dir = PrivateDirectory::open(parsed->parent().text());
  if (!dir) return std::unexpected(dir.error());
  return dir->remove(parsed->leaf(), expected);
}

Result<UniqueFd> open_log_file(std::string_view path) {
  auto parsed = parse_with_parent(path, "Invalid log directory");
  if (!parsed) return std::unexpected(parsed.error());
  // Appending needs the same parent guarantees as writing, and it creates the folder on first use.
  if (auto ok = prepare_parent(parsed->parent()); !ok) return std::unexpected(ok.error());
  auto dir = PrivateDirectory::open(parsed->parent().text());
  if (!dir) return std::unexpected(dir.error());
  return dir->open_log(parsed->leaf());
}

}  // namespace

Result<void> create_private_directory(std::string_view path) {
  PrivateRefusalScope scope;
  return scope.report(create_directory(path), path);
}

Result<std::optional<std::string>> read_private_file_in(std::string_view path, std::size_t bound) {
  PrivateRefusalScope scope;
  return scope.report(read_file_in(path, bound), path);
}

Result<void> write_private_file(std::string_view path, std::string_view content,
                                const std::optional<std::string>& expected) {
  PrivateRefusalScope scope;
  return scope.report(write_file(path, content, expected), path);
}

Result<void> remove_private_file(std::string_view path, std::string_view expected) {
  PrivateRefusalScope scope;
  return scope.report(remove_file(path, expected), path);
}

Result<UniqueFd> open_private_log_file(std::string_view path) {
  PrivateRefusalScope scope;
  return scope.report(open_log_file(path), path);
}

// The mask holds for the whole process, all threads included, and affects only what is created
// afterwards: a file requested as 0666 becomes 0600 and a directory requested as 0777 becomes
// 0700.
void use_private_umask() { ::umask(077); }

}  // namespace vurn::platform
