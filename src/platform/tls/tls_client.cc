/*
 * Carries a TLS client connection over a blocking socket. resolve_tcp gives addresses, connect_tcp
 * turns one into a SocketHandle, and TlsStream::connect takes that handle over and does the
 * handshake through a custom BIO. Timeouts set on the handle reach the stream as EAGAIN from recv
 * or send, which the BIO marks for retry and classify reports as timed_out. Streams share one
 * SSL_CTX, rebuilt when the trust store on disk changes, and each holds its own reference to it.
 */
#include "platform/tls/tls_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vurn::platform {

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak; the source is left at -1 so
    // that its destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SocketHandle::~SocketHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The copy is a second descriptor for the same socket, closed on its own. shut_down through either
// one ends traffic on both, which lets one thread wake another that is blocked in a read.
std::optional<SocketHandle> SocketHandle::duplicate() const {
  if (fd_ < 0) return std::nullopt;
  int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  return SocketHandle(copy);
}

void SocketHandle::shut_down() const {
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_RDWR);
}

namespace {

bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  // Zero is refused because a zero timeval means no timeout at all to the kernel.
  if (fd < 0 || timeout.count() <= 0) return false;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 µs; tv_usec must stay below a million.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

bool SocketHandle::set_read_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

bool SocketHandle::set_write_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

// Keeps each result as the raw bytes of its sockaddr, so IPv4 and IPv6 need no separate types. A
// failed lookup gives nullopt.
std::optional<std::vector<TcpAddress>> resolve_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<TcpAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addr == nullptr || a->ai_addrlen == 0) continue;
    out.push_back({std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
  }
  ::freeaddrinfo(found);
  return out;
}

std::optional<SocketHandle> connect_tcp(const TcpAddress& address, std::chrono::milliseconds timeout) {
  // At least the family field must be there to be read below, and no more than the storage can
  // hold may be copied.
  if (address.bytes.size() < sizeof(sa_family_t) || address.bytes.size() > sizeof(sockaddr_storage)) {
    return std::nullopt;
  }
  sockaddr_storage storage{};
  std::memcpy(&storage, address.bytes.data(), address.bytes.size());
  // Non-blocking during the connect only, so that poll can bound the wait by `timeout`.
  SocketHandle socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!socket.valid()) return std::nullopt;
  const auto* sa = reinterpret_cast<const sockaddr*>(&storage);
  if (::connect(socket.fd(), sa, static_cast<socklen_t>(address.bytes.size())) != 0) {
    if (errno != EINPROGRESS) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Worked out again in each round, so interrupted polls do not extend the wait. The cast
      // drops fractions: 0.6 ms left counts as expired.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{socket.fd(), POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      break;
    }
    // Writable only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
  }
  // Back to blocking, since SO_RCVTIMEO and SO_SNDTIMEO have no effect on a non-blocking socket.
  int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return socket;
}

namespace {

// A socket BIO that sends with MSG_NOSIGNAL, so that a write on a socket
// shut down by another thread fails instead of raising SIGPIPE.
int bio_write(BIO* bio, const char* data, int length) {
  // The BIO's data pointer holds the descriptor number itself, not an address. The BIO does not
  // own it: closing is left to the SocketHandle.
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  // Cleared so that a call which fails without an errno is not judged by an older one.
  errno = 0;
  ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int length) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  errno = 0;
  ssize_t n = ::recv(fd, data, static_cast<std::size_t>(length), 0);
  // Flags from an earlier call would make a plain end of stream (0 bytes) look like something to
  // retry.
  BIO_clear_retry_flags(bio);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and needs a success; nothing is buffered here, so
// there is nothing to do. Other commands answer 0.
long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  // Built once for the process and never freed. If the making fails the null is kept, and every
  // later connect ends in TlsFailure::setup.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vurn socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_ctrl(m, bio_ctrl);
      BIO_meth_set_create(m, bio_create);
    }
    return m;
  }();
  return method;
}

// The trust store's locations (SSL_CERT_FILE and SSL_CERT_DIR, or the
// library's defaults) as they stand on disk: a changed variable, a replaced
// or rewritten file or a changed folder gives another value.
struct TrustSource {
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    // A path that cannot be read keeps this default stamp, so it equals itself from call to call
    // and differs once the file appears.
    std::int64_t modified_ns = -1;
    bool operator==(const Stamp&) const = default;
  };
  std::string file;
  std::string dir;
  Stamp file_stamp;
  Stamp dir_stamp;
  bool operator==(const TrustSource&) const = default;
};

TrustSource::Stamp stamp_of(const std::string& path) {
  struct stat st {};
  // stat follows links, so pointing a link at another bundle changes the stamp too.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

TrustSource current_trust_source() {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  TrustSource source;
  source.file = file != nullptr ? file : X509_get_default_cert_file();
  source.dir = dir != nullptr ? dir : X509_get_default_cert_dir();
  source.file_stamp = stamp_of(source.file);
  source.dir_stamp = stamp_of(source.dir);
  return source;
}

SSL_CTX* new_client_context() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  // The default verify paths come from the same variables and defaults that current_trust_source
  // looks at; the two must stay in step for a change to be noticed.
  if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(context) != 1) {
    if (context != nullptr) SSL_CTX_free(context);
    return nullptr;
  }
  // With this set, a client handshake fails when the server's certificate does not verify.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Records are taken from the socket as many as have arrived, rather than
  // with two reads each (header, then body).
  SSL_CTX_set_read_ahead(context, 1);
  return context;
}

// A reference to the client context of the current trust store, for the
// caller to free; null when none could be made. Loading a store parses
// every certificate of its file (about 40 ms for a system bundle of 140),
// so one context serves every connection until the store changes.
SSL_CTX* client_context() {
  struct Shared {
    std::mutex mutex;
    TrustSource source;
    SSL_CTX* context = nullptr;
  };
  // Never destroyed: a connection may still hold the context at exit.
  static auto* shared = new Shared();
  // Stamped before the store is loaded: a file rewritten during the load no longer matches this
  // stamp, so the next call loads it again.
  TrustSource source = current_trust_source();
  std::lock_guard lock(shared->mutex);
  if (shared->context == nullptr || !(shared->source == source)) {
    SSL_CTX* made = new_client_context();
    // The old context and its source stay in place, so the next call tries again.
    if (made == nullptr) return nullptr;
    // Gives up the shared reference only; streams still using the old context keep it alive
    // through theirs.
    if (shared->context != nullptr) SSL_CTX_free(shared->context);
    shared->context = made;
    shared->source = std::move(source);
  }
  // Taken under the lock, since another thread could otherwise replace and free the context before
  // the caller's reference exists.
  SSL_CTX_up_ref(shared->context);
  return shared->context;
}

}  // namespace

// Owns one stream's OpenSSL objects and may be half filled when connect fails early. SSL_free also
// frees the BIO once SSL_set_bio has handed it over.
struct TlsStream::State {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  ~State() {
    if (ssl != nullptr) SSL_free(ssl);
    if (context != nullptr) SSL_CTX_free(context);
  }
};

TlsStream::TlsStream(SocketHandle socket, std::unique_ptr<State> state)
    : socket_(std::move(socket)), state_(std::move(state)) {}

TlsStream::~TlsStream() = default;

std::expected<std::unique_ptr<TlsStream>, TlsFailure> TlsStream::connect(SocketHandle socket,
                                                                        const std::string& host) {
  // SSL_get_error also looks at the thread's error queue, so entries left by other OpenSSL use
  // must not linger.
  ERR_clear_error();
  auto state = std::make_unique<State>();
  state->context = client_context();
  if (state->context == nullptr) {
    ERR_clear_error();
    return std::unexpected(TlsFailure::setup);
  }
  state->ssl = SSL_new(state->context);
  BIO* bio = socket_method() != nullptr ? BIO_new(socket_method()) : nullptr;
  // The name is set twice for different ends: the first is matched against the certificate, the
  // second is sent to the server as SNI.
  if (state->ssl == nullptr || bio == nullptr || SSL_set1_host(state->ssl, host.c_str()) != 1 ||
      SSL_set_tlsext_host_name(state->ssl, host.c_str()) != 1) {
    // Until SSL_set_bio the BIO still belongs to this function; the SSL and the context are freed
    // by `state`.
    if (bio != nullptr) BIO_free(bio);
    ERR_clear_error();
    return std::unexpected(TlsFailure::setup);
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket.fd())));
  // The same BIO serves both directions, and OpenSSL then takes over just the one reference.
  SSL_set_bio(state->ssl, bio, bio);
  if (SSL_connect(state->ssl) != 1 || SSL_get_verify_result(state->ssl) != X509_V_OK) {
    ERR_clear_error();
    // `socket` was passed by value, so returning here also closes the connection.
    return std::unexpected(TlsFailure::handshake);
  }
  // Moving the handle keeps the descriptor number, so the one stored in the BIO stays valid.
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(socket), std::move(state)));
}

namespace {

// Needs the errno saved right after the SSL call, and must run before any other OpenSSL call on
// this thread.
StreamFailure classify(SSL* ssl, int result, int saved_errno) {
  int error = SSL_get_error(ssl, result);
  // Only after SSL_get_error, which reads the queue; clearing it keeps this failure out of the
  // next call's verdict.
  ERR_clear_error();
  switch (error) {
    case SSL_ERROR_ZERO_RETURN:
      return StreamFailure::closed;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // A socket timeout arrives here, as the BIO's retry flag turns EAGAIN into a want.
      return (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) ? StreamFailure::timed_out : StreamFailure::io;
    case SSL_ERROR_SYSCALL:
      if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) return StreamFailure::timed_out;
      if (saved_errno == 0 || saved_errno == ECONNRESET || saved_errno == EPIPE) return StreamFailure::closed;
      return StreamFailure::io;
    default:
      return StreamFailure::tls;
  }
}

}  // namespace

// Returns as soon as some bytes are there, often fewer than `into` holds. Failures come back as a
// StreamFailure, never as a count of 0, which only an empty `into` gives.
std::expected<std::size_t, StreamFailure> TlsStream::read(std::span<char> into) {
  if (into.empty()) return 0;
  int length = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
  for (;;) {
    errno = 0;
    int n = SSL_read(state_->ssl, into.data(), length);
    if (n > 0) return static_cast<std::size_t>(n);
    // Saved at once, before further calls can change errno.
    int saved = errno;
    // A signal is no failure: the call is simply made again.
    if (saved == EINTR) continue;
    return std::unexpected(classify(state_->ssl, n, saved));
  }
}

std::expected<std::size_t, StreamFailure> TlsStream::write(std::span<const char> bytes) {
  if (bytes.empty()) return 0;
  // SSL_write takes an int, so a larger span is sent only in part and the caller must go on from
  // the returned count.
  int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  for (;;) {
    errno = 0;
    // After an interruption this repeats with the same pointer and length, as OpenSSL requires for
    // a pending write.
    int n = SSL_write(state_->ssl, bytes.data(), length);
    if (n > 0) return static_cast<std::size_t>(n);
    int saved = errno;
    if (saved == EINTR) continue;
    return std::unexpected(classify(state_->ssl, n, saved));
  }
}

}  // namespace vurn::platform
