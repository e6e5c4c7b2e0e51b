#pragma once
// ControlRequest and the JSON-RPC messages around it: decoding a request
// frame, the validity rules that come after decoding, request classes and
// the response forms. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::control {

namespace json = domain::json;

struct ControlRequest {
  std::string jsonrpc;
  json::Value id;
  std::string method;
  json::Value params;  // null when absent
  std::optional<std::string> request_key;
  std::optional<std::uint64_t> expected_revision;
};

// One JSON value, then only white space; an object with the six keys at
// most, each once and of its type, and jsonrpc, id and method present.
// The refusal's text stays inside the service.
Result<ControlRequest> decode_request(std::string_view payload);

// True when the request may be served: version "2.0", an integer or string
// id, a method of 1 to 128 bytes without control characters, params null or
// an object, and a valid request key when one is given.
bool validate_request(const ControlRequest& request);
bool validate_request_key(std::string_view key);

enum class RequestClass { general, priority, preview_frame };
RequestClass request_class(std::string_view method);

// A protocol failure: a snake_case code and its fixed English message.
struct ControlError {
  std::string code;
  std::string message;
  friend bool operator==(const ControlError&, const ControlError&) = default;
};

json::Value error_response(const json::Value& id, std::string_view code, std::string_view message);
json::Value result_response(const json::Value& id, json::Value result);

}  // namespace vurn::control
