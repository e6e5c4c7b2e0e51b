#pragma once
// What a failed accept() means for the listener that made it: the peer left
// before it was taken (accept the next one), the process or the system ran
// short of descriptors or memory for a moment (wait briefly, then go on), or
// the listener itself failed.

namespace vurn::platform {

enum class AcceptFailure { listener_failed, peer_gone, resources_short };

// For the errno value of a failed accept().
AcceptFailure classify_accept_failure(int error_number);

}  // namespace vurn::platform
