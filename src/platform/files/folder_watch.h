#pragma once
// FolderWatch: learns, from inotify, that files of given names in one folder
// were written, created, moved in or removed, so that a check of their size
// runs when they change instead of on a timer. The descriptor becomes
// readable when an event waits; take_touched() reads what waits without
// blocking. Not thread-safe: one owner.

#include <string>
#include <vector>

#include "platform/files/unique_fd.h"

namespace vurn::platform {

class FolderWatch {
 public:
  // A folder that cannot be watched gives an invalid watch (fd() < 0); a
  // watch becomes invalid when its folder goes (its descriptor stays open
  // until the watch is destroyed).
  FolderWatch(const std::string& folder, std::vector<std::string> names);

  bool valid() const { return watch_.valid() && !lost_; }
  int fd() const { return watch_.get(); }
  // True when one of the names (or anything, after a lost event) was touched
  // since the last call; reads every waiting event.
  bool take_touched();

 private:
  UniqueFd watch_;
  std::vector<std::string> names_;
  bool lost_ = false;  // the folder went: the descriptor stays open but says nothing more
};

}  // namespace vurn::platform
