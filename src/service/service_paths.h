#pragma once
// The service's canonical data directory, set once at start-up and read by
// the rest of the process. Thread-safe.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::service {

// "Service data path must be absolute", "Service paths already initialized".
Result<void> init_service_paths(std::string_view data_dir);

// A copy of the data directory, or "Explicit Service data directory is not
// initialized" before start-up set it.
Result<std::string> service_paths();

}  // namespace vurn::service
