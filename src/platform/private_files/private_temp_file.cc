/*
 * Creates uniquely named, locked temporary files and removes those whose lock nobody holds. Both
 * sides take the flock first and then check that the name still leads to the open file, before
 * handing it out or deleting it. A writer that loses its file to a clean-up between creation and
 * locking learns it from this check and tries again under a new name.
 */
#include "platform/private_files/private_temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/private_files/private_file.h"
#include "platform/private_files/private_persist_error.h"
#include "platform/protection/random_uuid.h"

namespace vurn::platform {
namespace {

constexpr const char* kPersistError = kPrivatePersistError.data();
constexpr std::size_t kUuidLength = 36;

// A signal can interrupt a waiting flock, so EINTR is retried. With LOCK_NB a lock held elsewhere
// comes back as a failure at once.
int lock(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::vector<std::string> temp_names_in(int dir) {
  // Names are gathered before the caller removes anything; a folder that cannot be opened or
  // listed gives an empty list.
  std::vector<std::string> names;
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  // On success the listing owns the new descriptor and closedir closes it, so the caller's dir
  // stays open.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (is_private_temp_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace

bool names_open_file(int dir, const std::string& name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  if (::fstatat(dir, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (::fstat(fd, &by_fd) != 0) return false;
  return by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

bool is_private_temp_name(std::string_view name) {
  if (!name.starts_with(kPrivateTempPrefix)) return false;
  const std::string_view uuid = name.substr(kPrivateTempPrefix.size());
  if (uuid.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    // The groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    const bool ok = hyphen_place ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

Result<PrivateTempFile> create_private_temp_file(int dir) {
  // A clean-up elsewhere may take a file between its creation and its lock;
  // the name then no longer leads to it, and a fresh one is made.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto uuid = random_uuid_v4();
    if (!uuid) return fail(kPersistError);
    std::string name = std::string(kPrivateTempPrefix) + *uuid;
    // O_EXCL refuses a name that already exists, so another writer's file is not reused. A failed
    // open ends the call; only a file lost before its lock leads to another attempt.
    const int raw = ::openat(dir, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (raw < 0) return fail(private_persist_failure(errno));
    UniqueFd fd(raw);
    if (lock(fd.get(), LOCK_EX) != 0) {
      fd.reset();
      ::unlinkat(dir, name.c_str(), 0);
      return fail(kPersistError);
    }
    if (names_open_file(dir, name, fd.get())) return PrivateTempFile{std::move(name), std::move(fd)};
  }
  return fail(kPersistError);
}

void remove_stale_private_temp_files(int dir) {
  for (const std::string& name : temp_names_in(dir)) {
    const int raw =
        ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (raw < 0) continue;
    UniqueFd fd(raw);
    struct stat st {};
    // Only plain files of the effective user are candidates; a folder or FIFO that happens to bear
    // such a name is left alone.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A live writer holds its lock; never wait for it.
    if (lock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Checked under the lock, because the writer may have renamed the file since it was opened
    // here, and the name may now be gone or lead to a newer file.
    if (names_open_file(dir, name, fd.get())) ::unlinkat(dir, name.c_str(), 0);
  }
}

}  // namespace vurn::platform
