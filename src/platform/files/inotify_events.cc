/*
 * Drains the descriptor block by block and walks the variable-length records in each block, until
 * a read finds nothing more or fails.
 */
#include "platform/files/inotify_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vurn::platform {

void read_inotify_events(int fd, const std::function<void(std::uint32_t mask, std::string_view name)>& each) {
  alignas(inotify_event) std::array<char, 4096> block{};
  while (true) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
      const auto* event = reinterpret_cast<const inotify_event*>(block.data() + at);
      // The name is padded with NULs up to len, so the view ends at the first NUL instead of using
      // len.
      each(event->mask, event->len > 0 ? std::string_view(event->name) : std::string_view());
      // A record with a 16-byte header and len 16 moves the position on by 32.
      at += sizeof(inotify_event) + event->len;
    }
  }
}

}  // namespace vurn::platform
