#pragma once
// Carrying out one resolved control command against the running service:
// a connection of its own, the history unlock when asked, then one plain
// request or one of the streaming commands (operations follow, events
// watch, devices preview), whose lines are written as they come. Never
// starts the service. Runs on the caller's async runtime.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control/client.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "platform/clock/system_clock.h"
#include "runtime/clock.h"

namespace vurn::cli {

namespace json = domain::json;

// Where the command's platform services come from and where its lines go.
struct ClientEnvironment {
  control::ControlPlatform platform;
  // One complete line of output, without its line end.
  std::function<void(const std::string&)> write_line;

  // The platform's clock; the system's when it has none.
  const runtime::Clock& clock() const { return platform.clock ? *platform.clock : *vurn::platform::system_clock(); }
};

struct CliRequest {
  std::string data_dir;
  std::string method;
  json::Value params;
  std::optional<std::string> password;
  std::optional<std::string> request_key;
  std::optional<std::uint64_t> count;
  std::optional<std::uint64_t> expected_revision;
};

// An authenticated connection of the console (no client name).
boost::asio::awaitable<Result<control::ControlClient>> connect_client(const std::string& data_dir,
                                                                     const ClientEnvironment& environment);

// True for the methods the console carries out as loops of others.
bool is_streaming_method(std::string_view method);

// The plain request's result, or the closing value of a streaming command,
// as compact JSON text.
boost::asio::awaitable<Result<std::string>> execute(CliRequest request, const ClientEnvironment& environment);

// One request with no expected revision on an open connection.
boost::asio::awaitable<Result<json::Value>> send_request(control::ControlClient& client, std::string method,
                                                         json::Value params,
                                                         std::optional<std::string> request_key = std::nullopt);

// One request on a connection of its own, closed afterwards.
boost::asio::awaitable<Result<json::Value>> control_call(std::string data_dir, std::string method,
                                                         json::Value params, std::optional<std::string> request_key,
                                                         const ClientEnvironment& environment);

}  // namespace vurn::cli
