#pragma once
// Blocking TCP and TLS client streams for the mail client: name resolution,
// a connect with a per-address deadline, socket time-outs that end a read or
// write, descriptor duplicates that another thread may shut down, and TLS
// (1.2 at least) verified against the default trust store (which honours
// SSL_CERT_FILE and SSL_CERT_DIR) and the host name, with SNI.
// A stream is used by one thread at a time; SocketHandle::shut_down may be
// called from any thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vurn::platform {

// Why a read or write ended without data.
enum class StreamFailure {
  timed_out,  // the socket time-out passed
  closed,     // the peer (or a local shutdown) ended the stream
  io,         // any other transport error
  tls,        // the TLS layer failed
  limit,      // the data broke a bound of the layer (never from the socket)
};

// A byte stream with blocking reads and writes. A read of 0 bytes never
// succeeds: the end of the stream is StreamFailure::closed.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual std::expected<std::size_t, StreamFailure> read(std::span<char> into) = 0;
  virtual std::expected<std::size_t, StreamFailure> write(std::span<const char> bytes) = 0;
};

// One owned socket descriptor; closed when dropped.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // A second descriptor of the same socket; none when it cannot be made.
  std::optional<SocketHandle> duplicate() const;
  // Shuts the socket down both ways; errors are ignored.
  void shut_down() const;
  // 0 is not a time-out (it would mean "wait for ever"); false on failure.
  bool set_read_timeout(std::chrono::milliseconds timeout) const;
  bool set_write_timeout(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
};

// A resolved TCP address, opaque.
struct TcpAddress {
  std::string bytes;  // the socket address structure
};

// The addresses of `host`:`port` in the resolver's order; none on failure.
std::optional<std::vector<TcpAddress>> resolve_tcp(const std::string& host, std::uint16_t port);

// A connected socket, or none when `address` did not accept within `timeout`.
std::optional<SocketHandle> connect_tcp(const TcpAddress& address, std::chrono::milliseconds timeout);

enum class TlsFailure { setup, handshake };

// A TLS client stream over a connected socket, which it owns.
class TlsStream final : public ByteStream {
 public:
  // Builds the client and runs the handshake with `host` as server name.
  static std::expected<std::unique_ptr<TlsStream>, TlsFailure> connect(SocketHandle socket,
                                                                      const std::string& host);
  ~TlsStream() override;

  std::expected<std::size_t, StreamFailure> read(std::span<char> into) override;
  std::expected<std::size_t, StreamFailure> write(std::span<const char> bytes) override;
  const SocketHandle& socket() const { return socket_; }

 private:
  struct State;
  TlsStream(SocketHandle socket, std::unique_ptr<State> state);
  SocketHandle socket_;
  std::unique_ptr<State> state_;
};

}  // namespace vurn::platform
