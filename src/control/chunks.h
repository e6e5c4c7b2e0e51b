#pragma once
// Responses longer than one frame: the service cuts the response's JSON text
// into hexadecimal pieces of 256 KiB (ChunkedResponse), the client puts them
// together again (ChunkAssembler), keyed by the response id so that pieces of
// different responses may interleave. Each object belongs to one task.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::control {

namespace json = domain::json;

// A response ready to be sent: its text and a copy of its "id" member.
struct SerializedResponse {
  std::string text;
  std::optional<json::Value> id;  // absent when the response has none
};

// Fails with "Response exceeds content limit" beyond 16 MiB.
Result<SerializedResponse> serialize_response(const json::Value& response);

struct ChunkedResponse {
  SerializedResponse response;
  std::size_t offset = 0;
};

// The next message to send: the whole response when it fits in one frame,
// else the next piece; nothing once everything has been handed out.
std::optional<json::Value> next_response_chunk(ChunkedResponse& chunked);

class ChunkAssembler {
 public:
  struct MorePieces {};
  // A complete response message, more pieces needed, or a refusal text.
  using Outcome = std::variant<json::Value, MorePieces>;

  Result<Outcome> accept(json::Value message);

 private:
  struct Assembly {
    std::size_t bytes = 0;
    std::size_t received = 0;
    std::string buffer;
  };
  std::map<std::string, Assembly> pending_;
  std::size_t pending_total_ = 0;
};

}  // namespace vurn::control
