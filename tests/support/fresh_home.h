#pragma once
// FreshHome: a new, empty user home for one test, with the XDG data and
// configuration folders inside it, set in this process's environment and
// restored when the test ends. Not for tests that run threads reading the
// environment meanwhile.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace vurn::testing {

class FreshHome {
 public:
  FreshHome() {
    std::filesystem::create_directories(home() + "/.local/share");
    std::filesystem::create_directories(home() + "/.config");
    set("HOME", home());
    set("XDG_DATA_HOME", home() + "/.local/share");
    set("XDG_CONFIG_HOME", home() + "/.config");
  }
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;
  ~FreshHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

  // The canonical home (the temporary folder may lie behind a link).
  std::string home() const { return std::filesystem::canonical(root_.path()).string() + "/home"; }
  std::string data_home() const { return home() + "/.local/share"; }
  std::string config_home() const { return home() + "/.config"; }
  // A scratch folder outside the home.
  std::string outside(const std::string& name) const {
    return std::filesystem::canonical(root_.path()).string() + "/" + name;
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    for (const auto& [saved, value] : saved_) {
      if (saved == name) return;
    }
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  TempDir root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vurn::testing
