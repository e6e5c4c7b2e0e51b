#pragma once
// Development ownership: the marker that ties a data directory without an
// installation binding to this user, its canonical path and a random
// dataset identity, and keeps the flags its service was last started with.
// Blocking; any thread. Marker writes never replace a file they did not
// read (on creation, any file).

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform::installation {

// True when the marker is present and owned by this user and path, false
// when there is none.
Result<bool> check_dataset_marker(std::string_view data_dir);

Result<void> create_development_ownership(std::string_view data_dir);

struct StartSettings {
  bool no_workers = false;
  bool platform_ui = false;

  friend bool operator==(const StartSettings&, const StartSettings&) = default;
};
Result<StartSettings> read_start_settings(std::string_view data_dir);
Result<void> record_start_settings(std::string_view data_dir, StartSettings settings);

// Whether a directory without binding may be used for development: it is
// created privately when missing; an unmarked directory that holds service
// data is refused, and so is an entry of the wrong kind. Gives the
// canonical directory.
Result<std::string> check_development_dataset(std::string_view data_dir);

}  // namespace vurn::platform::installation
