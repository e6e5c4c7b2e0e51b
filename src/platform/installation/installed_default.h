#pragma once
// The installed default of the current user and discovery: a program
// started without a data directory gets the installed copy's only when the
// record, the binding in that data directory and the running executable all
// agree. Reads only; keeps no state. Blocking; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/installed_default.h"

namespace vurn::platform::installation {

inline constexpr std::size_t kInstalledDefaultBound = 32768;
inline constexpr const char* kNoInstalledDefaultText =
    "No installed default; supply --data-dir for development or installation";

// The package's program of `role` ("service", "client" or "cli").
std::optional<std::string_view> role_executable(std::string_view role);

// The local application data folder joined with "VURNService/installation".
Result<std::string> installed_default_path();

// "default.json" in `folder`: absent when it or the folder is missing;
// otherwise valid and this user's.
Result<std::optional<domain::installation::InstalledDefault>> read_installed_default(std::string_view folder);

Result<void> validate_installed_default(const domain::installation::InstalledDefault& entry);

// The data directory of a valid installed default; no binding checks.
Result<std::optional<std::string>> installed_default_data_dir();

// The installed copy's data directory for `role` ("service", "client" or
// "cli").
Result<std::string> discover_installed_default(std::string_view role);

}  // namespace vurn::platform::installation
