/*
 * Gives getpid's result as a 64-bit unsigned number.
 */
#include "platform/process/process_id.h"

#include <unistd.h>

namespace vurn::platform {

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace vurn::platform
