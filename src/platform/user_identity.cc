/*
 * Writes the effective user id as a SID: 1000 gives "S-1-22-1-1000".
 */
#include "platform/user_identity.h"

#include <unistd.h>

namespace vurn::platform {

std::string current_user_sid() { return "S-1-22-1-" + std::to_string(::geteuid()); }

}  // namespace vurn::platform
