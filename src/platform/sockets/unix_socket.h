#pragma once
// The few Unix-socket calls that the control transport makes on descriptors
// that its async sockets own: the peer's kernel credentials, a connect that
// reports a full backlog instead of waiting, and the removal of a socket
// file left behind by a process that ended. All calls block briefly and may
// run on any thread.

#include <cstddef>
#include <string_view>

#include "domain/error.h"
#include "platform/identity/peer_identity.h"

namespace vurn::platform {

// The longest socket path that fits in sun_path with its terminator.
std::size_t unix_socket_path_limit();

// SO_PEERCRED of a connected Unix socket.
Result<PeerCredentials> socket_peer_credentials(int fd);

enum class ConnectState { connected, busy, unavailable };

// Connects an open, unconnected Unix stream socket without blocking: busy
// when the listener's backlog is full, unavailable for any other failure.
ConnectState connect_unix_stream(int fd, std::string_view path);

// Removes the socket file at `path` when it is a socket of the current user;
// refuses anything else.
Result<void> remove_stale_socket(std::string_view path);

}  // namespace vurn::platform
