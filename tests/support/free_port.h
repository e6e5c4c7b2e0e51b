#pragma once
// A loopback TCP port that was free a moment ago, for a child service whose
// port is set before it starts (the kernel's choice for port 0).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vurn::testing {

inline std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// "VURN_API_PORT=<a free loopback port>", so that a child service's local
// API never takes the default port of a service already on this machine.
inline std::string free_api_port_variable() { return "VURN_API_PORT=" + std::to_string(free_loopback_port()); }

}  // namespace vurn::testing
