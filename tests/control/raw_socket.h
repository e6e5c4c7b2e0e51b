/*
 * Connects once in the constructor and afterwards trades frames whose 4-byte length goes first,
 * high byte first. Whole frames and loose bytes leave through send_bytes, while reads by frame or
 * to the end go through read_bytes. That loop also sets ended_, so a test can tell a closed stream
 * from a timeout.
 */
#pragma once
// A blocking Unix-socket client for byte-level control tests: it writes raw
// frames and reads exactly what the service sends.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace vurn::control::testing {

class RawSocket {
 public:
  // A failed connect is only recorded, so a test can check connected() for a refusal.
  explicit RawSocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  ~RawSocket() { close(); }

  bool connected() const { return connected_; }
  // Resetting fd_ makes a second call harmless, including the one from the destructor.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send_bytes(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
      // test process.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void send_frame(const std::string& text) { send_bytes(prefix(text.size()) + text); }

  // Reads until `count` bytes arrived, the stream ended or `limit` passed.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string out;
    // Fixed once, so bytes trickling in cannot extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      // Never asks for more than is still missing, so the start of a following frame stays in the
      // socket.
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // The next frame's payload, or nothing at the end of the stream.
  std::optional<std::string> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const std::string head = read_bytes(4, limit);
    if (head.size() < 4) return std::nullopt;
    // Bytes 0, 0, 1, 2 give 258. The unsigned casts keep bytes from 0x80 up from turning negative.
    const std::size_t n = (std::size_t{static_cast<unsigned char>(head[0])} << 24) |
                          (std::size_t{static_cast<unsigned char>(head[1])} << 16) |
                          (std::size_t{static_cast<unsigned char>(head[2])} << 8) |
                          std::size_t{static_cast<unsigned char>(head[3])};
    // The payload gets the full limit again, so a frame may take up to twice that.
    std::string payload = read_bytes(n, limit);
    if (payload.size() < n) return std::nullopt;
    return payload;
  }
  // Everything until the peer closes the stream or `limit` passes.
  std::string read_to_end(std::chrono::milliseconds limit) {
    return read_bytes(static_cast<std::size_t>(-1) / 2, limit);
  }
  bool ended() const { return ended_; }

  // Waits, reading nothing, until the peer shuts the stream down.
  bool hung_up_within(std::chrono::milliseconds limit) {
    // POLLIN is left out on purpose: unread data would otherwise wake the poll before the hang-up.
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
  }

  static std::string prefix(std::size_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
};

}  // namespace vurn::control::testing
