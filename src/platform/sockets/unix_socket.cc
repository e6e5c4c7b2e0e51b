/*
 * Wraps the kernel calls behind the control socket: who the peer is, a connect that does not wait,
 * and clearing an old socket file. Each reports failure through its result and none closes the
 * caller's descriptor.
 */
#include "platform/sockets/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vurn::platform {

std::size_t unix_socket_path_limit() { return sizeof(sockaddr_un::sun_path) - 1; }

Result<PeerCredentials> socket_peer_credentials(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
    return fail("Pipe peer process unavailable");
  }
  return PeerCredentials{static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid)};
}

ConnectState connect_unix_stream(int fd, std::string_view path) {
  // Checked before the memcpy below, which would otherwise run past sun_path. The zeroed address
  // supplies the terminator.
  if (path.empty() || path.size() > unix_socket_path_limit()) return ConnectState::unavailable;
  const int flags = ::fcntl(fd, F_GETFL);
  // The descriptor stays non-blocking afterwards, also when the connect fails.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return ConnectState::unavailable;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return ConnectState::connected;
  // For a non-blocking Unix stream socket Linux reports a full backlog as EAGAIN.
  return errno == EAGAIN ? ConnectState::busy : ConnectState::unavailable;
}

Result<void> remove_stale_socket(std::string_view path) {
  const std::string text(path);
  struct stat st {};
  // lstat looks at the entry itself, so a link to a socket is refused. A missing file is success,
  // here and at the unlink, where it may have gone in between.
  if (::lstat(text.c_str(), &st) != 0) return errno == ENOENT ? Result<void>() : fail("Cannot reserve private pipe instance");
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return fail("Cannot reserve private pipe instance");
  if (::unlink(text.c_str()) != 0 && errno != ENOENT) return fail("Cannot reserve private pipe instance");
  return {};
}

}  // namespace vurn::platform
