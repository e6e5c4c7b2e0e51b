#include "platform/session/device_changes.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vurn::platform {

DeviceChanges::DeviceChanges(const std::string& folder) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  watch_ = UniqueFd(fd);
  if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    watch_.reset();
  }
}

std::uint64_t DeviceChanges::count() {
  std::lock_guard hold(read_);
  if (watch_.get() < 0) return count_.load();
  alignas(inotify_event) std::array<char, 4096> block{};
  while (true) {
    const ssize_t got = ::read(watch_.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::size_t at = 0;
    std::uint64_t events = 0;
    while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
      const auto* event = reinterpret_cast<const inotify_event*>(block.data() + at);
      // An overflow lost events: it counts as a change all the same.
      ++events;
      at += sizeof(inotify_event) + event->len;
    }
    count_.fetch_add(events);
  }
  return count_.load();
}

DeviceChanges& system_device_changes() {
  static DeviceChanges* changes = new DeviceChanges("/dev");  // lives as long as the process
  return *changes;
}

}  // namespace vurn::platform
