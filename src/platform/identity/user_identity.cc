/*
 * Appends the decimal uid to a fixed prefix, so effective uid 1000 gives S-1-22-1-1000.
 */
#include "platform/identity/user_identity.h"

#include <unistd.h>

namespace vurn::platform {

std::string user_sid_of(unsigned uid) { return "S-1-22-1-" + std::to_string(uid); }

std::string current_user_sid() { return user_sid_of(::geteuid()); }

}  // namespace vurn::platform
