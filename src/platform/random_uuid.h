#pragma once
// New random identifiers: UUID version 4 from the system's secure random
// source, in lower-case hyphenated form (36 characters). Any thread.

#include <string>

#include "domain/error.h"

namespace vurn::platform {

// Fails with "Secure random source unavailable".
Result<std::string> random_uuid();

}  // namespace vurn::platform
