#pragma once
// The standard reader of a JSON request body: content type, the buffered
// body, well-formed JSON, then the record. Each refusal is its plain-text
// reply (415, 413, 400, 422).

#include "domain/json/record.h"
#include "integrations/api/api_reply.h"

#include <expected>
#include <optional>
#include <string>

namespace vurn::integrations::api {

inline constexpr std::size_t kBodyLimit = 262144;
inline constexpr const char* kLengthLimitText = "length limit exceeded";

// The refusal of a body before it is read as a record; none when it may be.
std::optional<Response> check_json_body(const ApiRequest& request);
Response deserialize_failure(const std::string& message);

template <class T>
std::expected<T, Response> read_json_body(const ApiRequest& request) {
  if (auto refused = check_json_body(request)) return std::unexpected(std::move(*refused));
  auto record = domain::json::from_text<T>(request.body);
  if (!record) return std::unexpected(deserialize_failure(record.error().message()));
  return std::move(*record);
}

}  // namespace vurn::integrations::api
