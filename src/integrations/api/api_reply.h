#pragma once
// Requests and replies of the local HTTP API as its stages and handlers see
// them, and the reply forms every one of them uses.

#include "domain/json/value.h"
#include "domain/model/source.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::integrations::api {

using Status = boost::beast::http::status;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The body of a request that is still on its connection when the stages
// start: it is read only once authorization and capacity have let the request
// through, and within its time-out.
class PendingBody {
 public:
  virtual ~PendingBody() = default;
  // The body, or why it could not be buffered ("length limit exceeded" above
  // the limit). Cancelling the caller abandons the read.
  virtual boost::asio::awaitable<std::expected<std::string, std::string>> read() = 0;
};

// One request as the stages see it: its head, and its body once the body
// limit stage has read it (up to the body limit).
struct ApiRequest {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string path;  // the target up to any "?"
  boost::beast::http::fields headers;
  std::string body;
  // Why the body could not be buffered ("length limit exceeded" above the
  // limit); the body reader answers it when a handler reads the body.
  std::optional<std::string> body_failure;
  // The body still to be read; none when `body` and `body_failure` are final.
  std::shared_ptr<PendingBody> pending_body;
  // The peer's IP address in its standard text form; none without a peer.
  std::optional<std::string> peer_ip;
  // The caller's source, attached by the authorization stage.
  std::optional<domain::model::Source> source;
  // When the request is answered 408 at the latest, set by the
  // authorization stage as it begins.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // The first value of a header (names match without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// {"error": text} with the status, as application/json.
Response api_error_reply(Status status, std::string_view text);
// How long a client is asked to wait before it repeats a request that the
// service could not serve for now.
inline constexpr int kRetryAfterSeconds = 10;
// 503 {"error": text} with Retry-After: a failure of the service's own (a
// stop, storage), not of the request, that a client is to repeat later.
Response unavailable_reply(std::string_view text);
// The compact JSON of `value` with the status, as application/json.
Response json_reply(Status status, const domain::json::Value& value);
// A text/plain reply of the body reader.
Response plain_reply(Status status, std::string text);
// A reply without a body (the router's 404 and 405).
Response empty_reply(Status status);

}  // namespace vurn::integrations::api
