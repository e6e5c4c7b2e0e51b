/*
 * Reads the link /proc/self/exe into a buffer that grows until the path surely fits.
 */
#include "platform/process/executable_path.h"

#include <unistd.h>

#include <vector>

namespace vurn::platform {

Result<std::string> current_executable_path() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail("Executable location unavailable");
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold a truncated path and is tried again at twice the size.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    // The sizes run from 4096 by doubling to 65536, the last one tried.
    if (buffer.size() >= 65536) return fail("Executable location unavailable");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vurn::platform
