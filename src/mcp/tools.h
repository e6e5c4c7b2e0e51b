#pragma once
// The MCP tools: their list under the service's permission object, and one
// tools/call turned into one control request and its answer into a tool
// result. Every failure is a tool result with "isError" true, never a
// JSON-RPC error.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/agent/client.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "mcp/environment.h"

namespace vurn::mcp {

using domain::agent::Client;

// {"tools": [...]}: the tools `permissions` allows, in their fixed order.
json::Value tool_list(const json::Value& permissions);

// `vurn_speak` always; another known tool when its permission member is true.
bool tool_allowed(std::string_view name, const json::Value& permissions);

// The request key of a writing tool, or the idempotency_key error text.
Result<std::string> request_key(std::string_view tool, const json::Value& arguments, const Environment& environment);

// Milliseconds since the Unix epoch from a digit text, an RFC 3339 text or
// a positive whole number.
std::optional<std::int64_t> parse_due_time(const json::Value& value);
// The "at" argument: "at is required" or "invalid at timestamp".
Result<std::int64_t> due_time_argument(const json::Value& arguments);

// {"content": [{"text": the indented JSON of value, "type": "text"}], "isError": is_error}.
json::Value tool_result(const json::Value& value, bool is_error);
json::Value tool_error(std::string_view message);

// The tool result of a control result, reporting a stored operation that did
// not succeed as an error.
json::Value outcome_message(json::Value result);

// The JSON-RPC response to tools/call (always a success envelope).
boost::asio::awaitable<json::Value> call_tool(json::Value params, Client client, json::Value permissions,
                                              std::string data_dir, json::Value id, const Environment& environment);

}  // namespace vurn::mcp
