#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vurn::platform {

Result<void> create_owner_only_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return fail(std::system_category().message(errno));
  // The umask can only narrow the mode; this makes it exact.
  const bool exact = ::fchmod(fd, 0600) == 0;
  const int saved = errno;
  ::close(fd);
  if (!exact) return fail(std::system_category().message(saved));
  return {};
}

}  // namespace vurn::platform
