#include "control/endpoint.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>

#include "domain/operation/fingerprint.h"
#include "domain/text/utf8.h"
#include "platform/files/canonical_path.h"
#include "platform/log/discarded_result.h"
#include "platform/sockets/accept_failure.h"
#include "platform/sockets/control_directory.h"
#include "platform/sockets/unix_socket.h"
#include "runtime/semaphore.h"
#include "runtime/timer.h"

namespace vurn::control {
namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;

namespace {

constexpr std::string_view kNamePrefix = "VURN.service.";
constexpr std::size_t kMaxNameBytes = 151;
constexpr int kBacklog = 32;
// The pause after an accept that failed for lack of descriptors or memory.
constexpr std::chrono::milliseconds kShortOfResourcesPause{100};

std::string lossy_utf8(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = domain::text::decode_at(text, pos);
    domain::text::append_utf8(out, c.value);
    pos += c.length;
  }
  return out;
}

Result<stream_protocol::acceptor> listen_at(const asio::any_io_executor& executor, const std::string& path) {
  stream_protocol::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(stream_protocol(), ec);
  if (!ec) acceptor.bind(stream_protocol::endpoint(path), ec);
  if (ec == asio::error::address_in_use) {
    // A live service answers; a file left by one that ended does not.
    stream_protocol::socket probe(executor);
    probe.open(stream_protocol(), ec);
    if (ec || platform::connect_unix_stream(probe.native_handle(), path) != platform::ConnectState::unavailable) {
      return fail("Cannot reserve private pipe instance");
    }
    if (auto removed = platform::remove_stale_socket(path); !removed) return std::unexpected(removed.error());
    acceptor.bind(stream_protocol::endpoint(path), ec);
  }
  if (!ec) acceptor.listen(kBacklog, ec);
  if (ec) return fail("Cannot reserve private pipe instance");
  return acceptor;
}

}  // namespace

Result<std::string> pipe_endpoint_name(const platform::PipePeerIdentity& identity, std::string_view path) {
  if (path.empty() || path.front() != '/') return fail("Pipe dataset path must be absolute");
  const std::string digest = domain::operation::sha256_hex(identity.user_sid + ":" + identity.logon_sid +
                                                           ":" + lossy_utf8(path));
  return std::string(kNamePrefix) + std::to_string(identity.session_id) + "." + digest.substr(0, 32);
}

bool is_valid_endpoint_name(std::string_view name) {
  if (name.size() < kNamePrefix.size() || name.size() > kMaxNameBytes || !name.starts_with(kNamePrefix)) {
    return false;
  }
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> canonical_directory(std::string_view path, std::string_view failure) {
  auto canonical = platform::canonical_path(path, failure);
  std::error_code ec;
  if (!canonical || !std::filesystem::is_directory(*canonical, ec)) return fail(std::string(failure));
  return canonical;
}

Result<std::string> control_socket_path(std::string_view name) {
  if (!is_valid_endpoint_name(name)) return fail("Invalid private pipe endpoint");
  auto directory = platform::prepare_control_directory();
  if (!directory) return std::unexpected(directory.error());
  std::string path = *directory + "/" + std::string(name);
  if (path.size() > platform::unix_socket_path_limit()) {
    return fail("Control socket path is too long (" + std::to_string(path.size()) + " bytes, at most " +
                std::to_string(platform::unix_socket_path_limit()) + "): " + path);
  }
  return path;
}

ControlEndpoint::ControlEndpoint(stream_protocol::acceptor acceptor_in, std::string name_in,
                                 std::string socket_path_in, platform::PipePeerIdentity identity_in,
                                 std::shared_ptr<const platform::IdentityReader> reader_in)
    : acceptor(std::move(acceptor_in)),
      name(std::move(name_in)),
      socket_path(std::move(socket_path_in)),
      identity(std::move(identity_in)),
      reader(std::move(reader_in)) {}

ControlEndpoint::ControlEndpoint(ControlEndpoint&& other) noexcept
    : acceptor(std::move(other.acceptor)),
      name(std::move(other.name)),
      socket_path(std::exchange(other.socket_path, std::string())),
      identity(std::move(other.identity)),
      reader(std::move(other.reader)) {}

ControlEndpoint::~ControlEndpoint() {
  if (socket_path.empty()) return;  // moved from
  boost::system::error_code ignored;
  acceptor.close(ignored);
  platform::discard_result("remove_stale_socket", platform::remove_stale_socket(socket_path));
}

Result<ControlEndpoint> bind_control_endpoint(const asio::any_io_executor& executor, std::string_view data_dir,
                                              std::shared_ptr<const platform::IdentityReader> reader) {
  auto canonical = canonical_directory(data_dir, "Pipe dataset unavailable");
  if (!canonical) return std::unexpected(canonical.error());
  if (auto directory = platform::prepare_control_directory(); !directory) {
    return std::unexpected(directory.error());
  }
  auto identity = platform::PipePeerIdentity::of_process(*reader);
  if (!identity) return std::unexpected(identity.error());
  auto name = pipe_endpoint_name(*identity, *canonical);
  if (!name) return std::unexpected(name.error());
  auto path = control_socket_path(*name);
  if (!path) return std::unexpected(path.error());
  auto acceptor = listen_at(executor, *path);
  if (!acceptor) return std::unexpected(acceptor.error());
  return ControlEndpoint(std::move(*acceptor), std::move(*name), std::move(*path), std::move(*identity),
                         std::move(reader));
}

asio::awaitable<Result<ControlSocket>> accept_pipe_client(ControlEndpoint& endpoint) {
  for (;;) {
    auto [ec, socket] = co_await endpoint.acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      const auto failure = ec.category() == boost::system::system_category()
                               ? platform::classify_accept_failure(ec.value())
                               : platform::AcceptFailure::listener_failed;
      if (failure == platform::AcceptFailure::listener_failed) co_return fail("Private pipe accept failed");
      if (failure == platform::AcceptFailure::resources_short) co_await runtime::sleep_for(kShortOfResourcesPause);
      continue;
    }
    auto peer = platform::socket_peer_credentials(socket.native_handle());
    if (peer) {
      auto identity = platform::PipePeerIdentity::of_process_id(*endpoint.reader, *peer);
      if (identity && *identity == endpoint.identity) co_return std::move(socket);
    }
    boost::system::error_code ignored;
    socket.close(ignored);
  }
}

asio::awaitable<Error> serve_control_endpoint(ControlEndpoint& endpoint, std::shared_ptr<ControlServerState> state,
                                              runtime::TaskSet& connections) {
  runtime::Semaphore slots(kConnectionSlots);
  for (;;) {
    auto client = co_await accept_pipe_client(endpoint);
    if (!client) co_return client.error();
    auto slot = slots.try_acquire();
    if (!slot) {
      boost::system::error_code ignored;
      client->close(ignored);
      continue;
    }
    connections.spawn(Connection::serve(std::move(*client), std::move(*slot), state));
  }
}

}  // namespace vurn::control
