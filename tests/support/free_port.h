#pragma once
// A loopback TCP port that was free a moment ago, for a child service whose
// port is set before it starts. It lies below the kernel's ephemeral range,
// which the local ends of connections and every bind to port 0 draw from,
// so that nothing else takes it before the child binds it (port 0's own
// pick when no port there is free).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace vurn::testing {

// Binds the socket to `port` on loopback (port 0: the kernel's pick): the
// port bound, or 0 when it cannot be.
inline std::uint16_t bind_loopback(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// `port` once bound on loopback and closed again (port 0: the kernel's
// pick), or 0 when it cannot be bound.
inline std::uint16_t bound_loopback_port(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  const std::uint16_t bound = bind_loopback(fd, port);
  ::close(fd);
  return bound;
}

inline std::uint16_t free_loopback_port() {
  constexpr int kLowest = 20000;
  int ephemeral = kLowest;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &ephemeral) != 1) ephemeral = kLowest;
    std::fclose(range);
  }
  if (ephemeral > kLowest) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below(kLowest, ephemeral - 1);
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (const std::uint16_t port = bound_loopback_port(static_cast<std::uint16_t>(below(random)))) return port;
    }
  }
  return bound_loopback_port(0);
}

// A loopback port bound and never listened on, for as long as this holds
// it: every connection to it is refused, and neither another program's bind
// nor the local end of a connection (which could otherwise connect to
// itself) can take it meanwhile. port() is 0 when none could be bound.
class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ >= 0) port_ = bind_loopback(fd_, 0);
  }
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
  ~RefusingLoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// "VURN_API_PORT=<a free loopback port>", so that a child service's local
// API never takes the default port of a service already on this machine.
inline std::string free_api_port_variable() { return "VURN_API_PORT=" + std::to_string(free_loopback_port()); }

}  // namespace vurn::testing
