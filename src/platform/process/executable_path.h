#pragma once
// The path of the running program, as the system reports it.

#include <string>

#include "domain/error.h"

namespace vurn::platform {

// Fails with "Executable location unavailable".
Result<std::string> current_executable_path();

}  // namespace vurn::platform
