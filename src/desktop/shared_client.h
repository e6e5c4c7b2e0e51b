#pragma once
// SharedClient: one authenticated control connection multiplexed for many
// tasks. Each call writes one JSON-RPC request (ids from 2; id 1 was the
// authentication) and waits for the response with its id, which one reader
// task routes. At most 6 ordinary and 2 priority calls are in flight at once.
// Thread-safe; shared by shared_ptr. A dead connection stays dead.
//
//   auto shared = co_await SharedClient::connect(path, "gui", platform);
//   auto value = co_await (*shared)->call("settings.get", json::Object{}, {}, {});

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/client.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::desktop {

namespace json = domain::json;

inline constexpr std::string_view kConnectionUnavailableText = "Service connection is unavailable";
inline constexpr std::string_view kConnectionFailedText =
    "Service connection failed; inspect operation state before repeating a write";
inline constexpr std::string_view kConnectionClosedText =
    "Service connection closed; inspect operation state before repeating a write";
inline constexpr std::string_view kResponseTimedOutText =
    "Control response timed out; inspect operation state before repeating a write";

// Methods that draw from the priority permits.
bool is_priority_method(std::string_view method);

// How long a call waits for its response (the write's limits are the
// framed writer's 5 s).
struct SharedClientLimits {
  std::chrono::steady_clock::duration reply = std::chrono::seconds(960);
};

class SharedClient : public std::enable_shared_from_this<SharedClient> {
 public:
  using Limits = SharedClientLimits;

  // Opens and authenticates a connection (texts of ControlClient::connect
  // pass through), then starts it.
  static boost::asio::awaitable<Result<std::shared_ptr<SharedClient>>> connect(
      std::string connection_path, std::optional<std::string> client_name, control::ControlPlatform platform,
      Limits limits = Limits{});
  // Takes over an authenticated socket whose last id was 1 and starts its
  // reader on the socket's executor.
  static std::shared_ptr<SharedClient> start(std::unique_ptr<control::ControlSocket> socket, Limits limits);
  static std::shared_ptr<SharedClient> start(std::unique_ptr<control::ControlSocket> socket) {
    return start(std::move(socket), Limits{});
  }
  ~SharedClient();

  // The response's result (null when missing) or an error text; an error
  // response is "code: message" with "unknown" and "Request failed" for
  // what is not text.
  boost::asio::awaitable<Result<json::Value>> call(std::string method, json::Value params,
                                                   std::optional<std::string> request_key,
                                                   std::optional<std::uint64_t> expected_revision);

  bool alive() const;
  // Ends the connection: waiting calls fail as when the service closed it.
  void close();

  struct State;

 private:
  explicit SharedClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vurn::desktop
