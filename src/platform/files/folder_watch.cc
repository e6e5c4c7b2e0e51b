/*
 * Watches the folder, not the files, so a name that does not exist yet or is replaced by a rename
 * is noticed too. The constructor sets up the watch, and take_touched drains the queue and filters
 * it by name.
 */
#include "platform/files/folder_watch.h"

#include <sys/inotify.h>

#include <algorithm>
#include <string_view>

#include "platform/files/inotify_events.h"

namespace vurn::platform {

FolderWatch::FolderWatch(const std::string& folder, std::vector<std::string> names) : names_(std::move(names)) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  watch_ = UniqueFd(fd);
  constexpr std::uint32_t kEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
  // IN_ONLYDIR and IN_DONT_FOLLOW make this fail for a plain file or a link, and the reset then
  // makes valid() false.
  if (::inotify_add_watch(fd, folder.c_str(), kEvents | IN_DONT_FOLLOW) < 0) watch_.reset();
}

bool FolderWatch::take_touched() {
  if (!valid()) return false;
  bool touched = false;
  read_inotify_events(watch_.get(), [&](std::uint32_t mask, std::string_view name) {
    // A lost event may have named any of them.
    if ((mask & IN_Q_OVERFLOW) != 0) touched = true;
    // The folder went: nothing more will come.
    if ((mask & IN_IGNORED) != 0) {
      touched = true;
      // This call still returns true; later ones return false at once, because valid() now fails.
      lost_ = true;
    }
    if (!name.empty() && std::ranges::find(names_, name) != names_.end()) touched = true;
  });
  return touched;
}

}  // namespace vurn::platform
