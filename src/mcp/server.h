#pragma once
// The MCP server of `vurn mcp`: JSON-RPC 2.0, one message per line on
// standard input and output, answered strictly in input order. Holds no
// data and no connection between messages; never starts the service.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "domain/agent/client.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "mcp/environment.h"

namespace vurn::mcp {

using domain::agent::Client;

// Bytes of one input line (its line end not counted); a longer line is
// answered as invalid JSON without being held.
inline constexpr std::size_t kMaxLine = 1048576;

json::Value result_response(json::Value id, json::Value result);
json::Value error_response(json::Value id, std::int32_t code, std::string message);

// The client named by an initialize message's "/params/clientInfo/name".
Client detect_client(const json::Value& message);

// The service's "agent.permissions" answer, unchanged.
boost::asio::awaitable<Result<json::Value>> fetch_permissions(std::string data_dir, const Environment& environment);

// The response, or nothing for a notification (a message without "id").
boost::asio::awaitable<std::optional<json::Value>> handle_message(json::Value message, std::string data_dir,
                                                                  Client client, json::Value permissions,
                                                                  const Environment& environment);

// Serves until `input` ends; the first read, write or flush failure ends it
// with its text.
Result<void> serve(const std::string& data_dir, const Environment& environment, std::FILE* input,
                   std::FILE* output);

}  // namespace vurn::mcp
