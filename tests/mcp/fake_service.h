#pragma once
// A stand-in for the service behind the MCP server's control calls: answers
// per method that a test sets (refusal by default), a record of every call,
// fixed random keys and a fixed clock.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp/environment.h"
#include "runtime/runtime.h"

namespace vurn::mcp::testing {

struct FakeService {
  struct Call {
    std::string data_dir;
    std::string method;
    json::Value params;
    std::optional<std::string> request_key;
  };

  std::map<std::string, Result<json::Value>> answers;
  std::vector<Call> calls;
  int uuids = 0;

  Environment environment() {
    return Environment{
        [this](std::string dir, std::string method, json::Value params,
               std::optional<std::string> key) -> boost::asio::awaitable<Result<json::Value>> {
          return answer(std::move(dir), std::move(method), std::move(params), std::move(key));
        },
        [this] { return std::optional<std::string>("00000000-0000-4000-8000-00000000000" + std::to_string(uuids++)); },
        [] { return std::int64_t{1700000000000}; },
    };
  }

  boost::asio::awaitable<Result<json::Value>> answer(std::string dir, std::string method, json::Value params,
                                                     std::optional<std::string> key) {
    calls.push_back({dir, method, params, key});
    auto found = answers.find(method);
    if (found == answers.end()) co_return fail("method_not_found: Unknown control method");
    co_return found->second;
  }
};

}  // namespace vurn::mcp::testing
