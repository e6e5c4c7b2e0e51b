#pragma once
// The canonical form of an existing path: absolute, with every link and
// "." or ".." resolved.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

// Fails with `failure` when the path cannot be resolved.
Result<std::string> canonical_path(std::string_view path, std::string_view failure);

}  // namespace vurn::platform
