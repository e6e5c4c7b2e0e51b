/*
 * Opens the file on the first read, tries again on later calls while that fails, then rereads from
 * offset 0 without seeking.
 */
#include "platform/files/file_prefix.h"

#include <fcntl.h>
#include <unistd.h>

namespace vurn::platform {

bool FilePrefix::read(unsigned char* buffer, std::size_t size) {
  if (fd_.get() < 0) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    fd_ = UniqueFd(fd);
  }
  return ::pread(fd_.get(), buffer, size, 0) == static_cast<ssize_t>(size);
}

}  // namespace vurn::platform
