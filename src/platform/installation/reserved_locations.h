#pragma once
// Locations that only a verified installation binding may run a service
// in: the legacy dataset and the installed product's folders under the
// application data folders. Blocking (reads the known folders); any thread.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform::installation {

inline constexpr const char* kReservedLocationText =
    "Windows production/legacy cutover requires a verified installation binding";

// The form in which two paths compare: every leading "\\?\" removed, "/"
// turned into "\", trailing "\" removed, upper case.
std::string comparable_path(std::string_view path);

// True when `path` is `location` or lies inside it.
bool inside_location(std::string_view path, std::string_view location);

// Refuses a data directory that is one of the reserved locations or lies
// inside one.
Result<void> check_reserved_location(std::string_view data_dir);

}  // namespace vurn::platform::installation
