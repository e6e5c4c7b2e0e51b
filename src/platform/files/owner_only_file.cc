#include "platform/files/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vurn::platform {

namespace {

Result<void> system_error(int code) { return fail(std::system_category().message(code)); }

}  // namespace

Result<bool> create_owner_only_file_if_absent(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) return std::unexpected(system_error(errno).error());
  // The umask can only narrow the mode; this makes it exact.
  const bool exact = ::fchmod(fd, 0600) == 0;
  const int saved = errno;
  ::close(fd);
  if (!exact) return std::unexpected(system_error(saved).error());
  return true;
}

Result<void> create_owner_only_file(const std::filesystem::path& path) {
  auto created = create_owner_only_file_if_absent(path);
  if (!created) return std::unexpected(created.error());
  if (!*created) return system_error(EEXIST);
  return {};
}

Result<void> restrict_file_to_owner(const std::filesystem::path& path) {
  // O_PATH reaches the file without opening its content; O_NOFOLLOW refuses a link.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Result<void>() : system_error(errno);
  struct stat st {};
  Result<void> out;
  if (::fstat(fd, &st) != 0) {
    out = system_error(errno);
  } else if (S_ISLNK(st.st_mode)) {
    out = system_error(ELOOP);
  } else if (st.st_uid != ::geteuid()) {
    out = system_error(EPERM);
  } else if ((st.st_mode & 07777) != 0600) {
    // fchmod does not take an O_PATH descriptor; the /proc name of the
    // descriptor changes this very file, not whatever the path names now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(self.c_str(), 0600) != 0) out = system_error(errno);
  }
  ::close(fd);
  return out;
}

Result<void> create_owner_only_directories(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto ok = create_owner_only_directories(path.parent_path()); !ok) return ok;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
  return {};
}

}  // namespace vurn::platform
