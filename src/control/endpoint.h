#pragma once
// The service's end of the control socket: its name, derived from the user,
// the logon and the canonical data directory, in the private control runtime
// directory; binding it once at start; accepting only clients of the same
// identity; and the accept loop with its 16 connection slots.
//
//   auto endpoint = bind_control_endpoint(executor, data_dir, reader);
//   runtime::TaskSet connections(executor);
//   co_await serve_control_endpoint(*endpoint, state, connections);

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "control/connection.h"
#include "control/frame.h"
#include "domain/error.h"
#include "platform/identity/peer_identity.h"
#include "runtime/task_set.h"

namespace vurn::control {

// The socket's file name: "VURN.service." + session id + "." + the first 32
// hexadecimal digits of SHA-256 over user ":" logon ":" path. The path must
// be absolute; bytes that are not UTF-8 count as U+FFFD.
Result<std::string> pipe_endpoint_name(const platform::PipePeerIdentity& identity, std::string_view path);

// Letters, digits and dots after "VURN.service.", at most 151 bytes in all.
bool is_valid_endpoint_name(std::string_view name);

// The canonical path of an existing directory, or `failure`.
Result<std::string> canonical_directory(std::string_view path, std::string_view failure);

// The socket path for a name in this process's control runtime directory
// (created when missing); "Control socket path is too long (N bytes, at most
// M): PATH" when it does not fit a Unix socket address.
Result<std::string> control_socket_path(std::string_view name);

struct ControlEndpoint {
  ControlEndpoint(boost::asio::local::stream_protocol::acceptor acceptor, std::string name,
                  std::string socket_path, platform::PipePeerIdentity identity,
                  std::shared_ptr<const platform::IdentityReader> reader);
  // Removes the socket file.
  ~ControlEndpoint();
  ControlEndpoint(ControlEndpoint&& other) noexcept;
  ControlEndpoint& operator=(ControlEndpoint&&) = delete;

  boost::asio::local::stream_protocol::acceptor acceptor;
  std::string name;
  std::string socket_path;
  platform::PipePeerIdentity identity;
  std::shared_ptr<const platform::IdentityReader> reader;
};

// Binds the socket for the data directory; fails when a live service holds
// it already ("Cannot reserve private pipe instance"). A socket file left by
// a service that ended is replaced.
Result<ControlEndpoint> bind_control_endpoint(const boost::asio::any_io_executor& executor,
                                              std::string_view data_dir,
                                              std::shared_ptr<const platform::IdentityReader> reader);

// The next client whose identity equals the service's; others are closed
// without a byte. A client that left before it was taken is skipped, and a
// process short of descriptors or memory waits briefly and accepts again;
// fails only when the listener fails ("Private pipe accept failed").
boost::asio::awaitable<Result<ControlSocket>> accept_pipe_client(ControlEndpoint& endpoint);

inline constexpr std::size_t kConnectionSlots = 16;

// Accepts clients until accepting fails (or the acceptor is closed on the
// loop's strand, or the loop is cancelled), serving each in `connections` while
// one of 16 slots is free and closing it without a reply otherwise.
boost::asio::awaitable<Error> serve_control_endpoint(ControlEndpoint& endpoint,
                                                     std::shared_ptr<ControlServerState> state,
                                                     runtime::TaskSet& connections);

}  // namespace vurn::control
