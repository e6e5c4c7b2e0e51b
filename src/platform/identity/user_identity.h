#pragma once
// The current user's identity in the form the installation records keep
// (a security identifier): "S-1-22-1-" and the user id, the mapping of a
// Unix user that Windows-style identities use for Unix accounts.

#include <string>

namespace vurn::platform {

std::string current_user_sid();
std::string user_sid_of(unsigned uid);

}  // namespace vurn::platform
