#pragma once
// The identifier of the running process, as the system numbers it.

#include <cstdint>

namespace vurn::platform {

std::uint64_t current_process_id();

}  // namespace vurn::platform
