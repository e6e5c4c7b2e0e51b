#pragma once
// ControlClient: one authenticated connection to a running service, used by
// every program that talks to it. Connecting finds the service's socket for a
// data directory, checks that the process at the other end has this process's
// identity and authenticates with the owner credential; requests then go one
// at a time. Belongs to one task; never reconnects by itself.
//
//   auto client = co_await ControlClient::connect(data_dir, "gui", platform);
//
// As everywhere, name arguments that own resources (the platform) before the
// co_await: g++ 12 destroys temporaries of a co_await expression twice.
//   auto status = co_await client->request("service.status", nullptr);

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "control/frame.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "platform/clock/system_clock.h"
#include "platform/identity/peer_identity.h"
#include "platform/protection/data_protection.h"
#include "runtime/clock.h"

namespace vurn::control {

// A connection's failure when no service answers at the data directory.
inline constexpr const char* kServiceUnavailableText =
    "Service is stopped or unavailable; no automatic start was attempted";

// The platform services both ends of the control socket need, and the
// clock the client's retries and time limits run on.
struct ControlPlatform {
  std::shared_ptr<const platform::DataProtection> protection;
  std::shared_ptr<const platform::IdentityReader> identity;
  std::shared_ptr<const runtime::Clock> clock = platform::system_clock();

  // The current user's data protection and the system identity reader.
  static Result<ControlPlatform> system();
};

// A response as read. With its result kept as text, `result_text` holds
// that member as the service wrote it, and `message` the other members; a
// response put together from pieces is read whole.
struct ReadResponse {
  domain::json::Value message;
  std::optional<std::string> result_text;
};

// The client's exchange for one request: writes it, then reads frames until
// a complete response. Nothing when the service closed the stream before a
// response began; I/O failures carry their text.
boost::asio::awaitable<Result<std::optional<ReadResponse>>> round_trip(ControlSocket& socket,
                                                                      const domain::json::Value& request,
                                                                      bool keep_result_text = false);

// The JSON-RPC request object of one call: keys in ascending order, a
// missing key or revision written as null.
domain::json::Value request_message(std::uint64_t id, std::string method, domain::json::Value params,
                                    std::optional<std::string> request_key,
                                    std::optional<std::uint64_t> expected_revision);

// The `result` of a response, moved out of it, or "Service response has no result".
Result<domain::json::Value> response_result(domain::json::Value&& response);

class ControlClient {
 public:
  // `client_name` is "gui" for the desktop program and absent otherwise.
  static boost::asio::awaitable<Result<ControlClient>> connect(std::string data_dir,
                                                               std::optional<std::string> client_name,
                                                               ControlPlatform platform);

  boost::asio::awaitable<Result<domain::json::Value>> request(
      std::string method, domain::json::Value params, std::optional<std::string> request_key = std::nullopt,
      std::optional<std::uint64_t> expected_revision = std::nullopt);
  // The same request's result as the compact JSON text the service wrote,
  // checked as a value would be read but not built: for a caller that only
  // prints it.
  boost::asio::awaitable<Result<std::string>> request_text(
      std::string method, domain::json::Value params, std::optional<std::string> request_key = std::nullopt,
      std::optional<std::uint64_t> expected_revision = std::nullopt);

  // The authenticated socket, for a connection that goes on multiplexed;
  // its last request id was 1 (the authentication).
  std::unique_ptr<ControlSocket> release_socket() && { return std::move(socket_); }

 private:
  ControlClient(std::unique_ptr<ControlSocket> socket, std::shared_ptr<const runtime::Clock> clock)
      : socket_(std::move(socket)), clock_(std::move(clock)) {}
  boost::asio::awaitable<Result<domain::json::Value>> request_within(
      std::chrono::steady_clock::duration limit, const char* timeout_text, std::string method, domain::json::Value params,
      std::optional<std::string> request_key, std::optional<std::uint64_t> expected_revision);
  // The response of one request once its envelope is checked; its error as a failure.
  boost::asio::awaitable<Result<ReadResponse>> exchange(std::chrono::steady_clock::duration limit,
                                                        const char* timeout_text, std::string method,
                                                        domain::json::Value params,
                                                        std::optional<std::string> request_key,
                                                        std::optional<std::uint64_t> expected_revision,
                                                        bool keep_result_text);

  std::unique_ptr<ControlSocket> socket_;
  std::shared_ptr<const runtime::Clock> clock_;
  std::uint64_t last_id_ = 0;
};

}  // namespace vurn::control
