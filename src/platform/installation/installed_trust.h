#pragma once
// The trust store of an installation for its own programs. The install
// verified its package against the authorities of its SSL_CERT_FILE and
// SSL_CERT_DIR and wrote them into the service's user unit; a program of
// the installed package started from the desktop (the launcher entry, the
// removal, the window), whose environment has none of them, takes them from
// that unit, so that it verifies the package as the install and the
// service do.

#include <string>
#include <string_view>
#include <vector>

namespace vurn::platform::installation {

// The "NAME=VALUE" trust assignments that the verified user unit of the
// installed default carries, when the running program is the program of
// `role` ("service", "client" or "cli") in that installation's package;
// none otherwise, and none when anything on the way cannot be read or
// verified (the installation's own checks then say why). Reads only;
// blocking; any thread.
std::vector<std::string> installed_trust(std::string_view role);

// Puts installed_trust(role) into this process's environment, over the
// values it had, as the unit's Environment= lines do for the service; the
// children it starts inherit them. Changes the environment: call it on the
// main thread before any other thread runs.
void adopt_installed_trust(std::string_view role);

}  // namespace vurn::platform::installation
