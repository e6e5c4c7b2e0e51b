#pragma once
// A sealed package file copied out of the package into a private folder
// and proven there: the copy is read back and must have exactly the size
// and SHA-256 that the package inventory seals, and is flushed to disk.
// Blocking; any thread.

#include <string_view>

#include "domain/error.h"
#include "domain/installation/manifest.h"

namespace vurn::platform::installation {

// Copies root/name to `destination`, which must not exist (owner-only;
// owner-executable when `executable`).
Result<void> stage_sealed_copy(std::string_view root, std::string_view name, std::string_view destination,
                               const domain::installation::Entry& sealed, bool executable);

}  // namespace vurn::platform::installation
