/*
 * Closes the held descriptor at most once; repeated resets do nothing.
 */
#include "platform/files/unique_fd.h"

#include <unistd.h>

namespace vurn::platform {

void UniqueFd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace vurn::platform
