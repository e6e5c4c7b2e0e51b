#pragma once
// The launch snapshot: the service's own VURN_ variables, taken once from the
// environment of the process that started it. Immutable once taken.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::platform {

using LaunchSnapshot = std::map<std::string, std::string, std::less<>>;

// True for the names the snapshot may hold: the fixed list and every
// VURN_MAIL_<letters, digits or _>_PASSWORD.
bool is_launch_variable(std::string_view name);

// Keeps the known names whose value is valid UTF-8, not blank, at most
// 32,768 bytes and free of control characters. Entries are "NAME=VALUE".
LaunchSnapshot collect_launch_environment(const std::vector<std::string_view>& entries);

// The same, from this process's environment.
LaunchSnapshot collect_launch_environment();

// A variable of this process's environment, for `$NAME` in documents.
std::optional<std::string> process_variable(std::string_view name);

}  // namespace vurn::platform
