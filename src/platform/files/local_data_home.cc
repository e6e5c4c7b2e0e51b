/*
 * Finds per-user folders by trying the environment first and a path under the home folder second.
 * A relative value in a variable is passed over as if unset, so no result depends on the working
 * directory. With HOME=/home/u and no XDG_DATA_HOME, local_data_home gives /home/u/.local/share.
 */
#include "platform/files/local_data_home.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace vurn::platform {
std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry also returns 0, with found left null, so both are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    // pw_dir points into the local buffer, so the text is copied before returning.
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> local_data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  if (auto home = home_directory()) return *home + "/.local/share";
  return std::nullopt;
}

std::optional<std::string> config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  if (auto home = home_directory()) return *home + "/.config";
  return std::nullopt;
}

}  // namespace vurn::platform
