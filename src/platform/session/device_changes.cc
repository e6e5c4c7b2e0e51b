#include "platform/session/device_changes.h"

#include <sys/inotify.h>

#include "platform/files/inotify_events.h"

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
  // An overflow lost events: it counts as a change all the same.
  read_inotify_events(watch_.get(), [this](std::uint32_t, std::string_view) { count_.fetch_add(1); });
  return count_.load();
}

DeviceChanges& system_device_changes() {
  static DeviceChanges* changes = new DeviceChanges("/dev");  // lives as long as the process
  return *changes;
}

}  // namespace vurn::platform
