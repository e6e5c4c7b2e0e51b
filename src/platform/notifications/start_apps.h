#pragma once
// The installed desktop applications the user may pick as notification
// sources: the XDG `.desktop` entries of the data folders, read afresh on
// every call (blocking; run it on the pool for blocking work).

#include <string>
#include <vector>

#include "domain/error.h"

namespace vurn::platform {

struct StartApp {
  std::string bundle_id;  // the desktop ID, e.g. "org.example.Chat"
  std::string name;       // Name in the user's locale

  friend bool operator==(const StartApp&, const StartApp&) = default;
};

// The entries of `folders` (each an "applications" folder, highest priority
// first), subfolders included, shown on `current_desktops` (the
// colon-separated $XDG_CURRENT_DESKTOP), sorted by name, then ID. A folder
// that exists but cannot be read fails with "Could not list installed
// applications: " and the reason.
Result<std::vector<StartApp>> list_start_apps_in(const std::vector<std::string>& folders,
                                                 const std::string& current_desktops);

// The applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, with their
// defaults, in priority order.
std::vector<std::string> application_folders();

// list_start_apps_in over application_folders() for $XDG_CURRENT_DESKTOP.
Result<std::vector<StartApp>> list_start_apps();

}  // namespace vurn::platform
