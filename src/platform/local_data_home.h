#pragma once
// The current user's local application data folder: $XDG_DATA_HOME when it
// is absolute, else ~/.local/share (the home from $HOME when absolute, else
// the password database). None when no home can be found.

#include <optional>
#include <string>

namespace vurn::platform {

std::optional<std::string> local_data_home();

}  // namespace vurn::platform
