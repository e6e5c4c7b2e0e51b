#pragma once
// What the MCP server reaches outside itself: the one-shot control call to
// the service, the random source of request keys and the wall clock. The
// console program gives the real ones; tests give their own.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::mcp {

namespace json = domain::json;

struct Environment {
  // One request on a connection of its own (data directory, method, params,
  // request key): the result, or the error text unchanged.
  std::function<boost::asio::awaitable<Result<json::Value>>(std::string, std::string, json::Value,
                                                            std::optional<std::string>)>
      control_call;
  // A new random UUID, lower-case hyphenated; nothing when none is to be had.
  std::function<std::optional<std::string>()> new_uuid;
  // Milliseconds since the Unix epoch, 0 before it.
  std::function<std::int64_t()> now_ms;
};

}  // namespace vurn::mcp
