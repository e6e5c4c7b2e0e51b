#pragma once
// The current user's local application data folder: $XDG_DATA_HOME when it
// is absolute, else ~/.local/share (the home from $HOME when absolute, else
// the password database). None when no home can be found. Also the home
// and the configuration folder.

#include <optional>
#include <string>

namespace vurn::platform {

std::optional<std::string> local_data_home();

// $HOME when absolute, else the password database's home.
std::optional<std::string> home_directory();

// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::string> config_home();

}  // namespace vurn::platform
