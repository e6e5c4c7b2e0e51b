#pragma once
// HttpExchange: one POST or GET through the process's shared libcurl connection
// pool, run on the blocking pool. The body of a non-success status is read
// only up to the caller's small bound; an answer body is bounded before it is
// held. Thread-safe: any number
// of exchanges may run at once.
//
//   HttpClient client = *HttpClient::create({});
//   HttpOutcome out = co_await client.post({.url = u, .headers = h, .body = b,
//                                          .max_response_bytes = 262144});

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/error.h"

namespace vurn::integrations {

struct HttpClientLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{60'000};   // connect, send, head and whole body
  std::chrono::seconds idle{90};             // pooled connections closed after this
};

enum class HttpMethod { post, get };

struct HttpRequest {
  HttpMethod method = HttpMethod::post;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // values without line breaks
  std::string body;  // POST only
  std::optional<std::string> user_agent;
  std::size_t max_response_bytes = 0;
  // How much of the body of a non-success status to keep (0: none is read).
  std::size_t error_body_limit = 0;
  // Called once on the pool thread when the final answer head has arrived.
  std::function<void(std::chrono::milliseconds since_start)> on_head;
};

// The transfer failed: no head (or no whole body) arrived.
struct HttpTransportFailure {
  bool timeout = false;           // the total or connect limit elapsed
  bool connect = false;           // failed while establishing the connection
  bool head_received = false;     // failed while reading the body
  bool invalid_header = false;    // a header value held a line break; nothing sent
};

// A non-success status, with at most error_body_limit bytes of its body.
struct HttpStatusFailure {
  unsigned status = 0;
  std::optional<std::string> retry_after;  // the raw header value
  std::string body;
};

// The body was longer than max_response_bytes (declared or read).
struct HttpTooLarge {};

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  std::string content_type;
  std::chrono::milliseconds head_elapsed{0};
  std::chrono::milliseconds body_elapsed{0};  // from head to the end of the body
};

using HttpOutcome = std::variant<HttpAnswer, HttpStatusFailure, HttpTooLarge, HttpTransportFailure>;

class HttpClient {
 public:
  // Fails with the library's refusal when the pool cannot be made.
  static Result<HttpClient> create(HttpClientLimits limits);

  boost::asio::awaitable<HttpOutcome> post(HttpRequest request) const;
  // The same exchange as a GET (the request's body is not sent).
  boost::asio::awaitable<HttpOutcome> get(HttpRequest request) const;

  const HttpClientLimits& limits() const;

 private:
  struct Pool;
  boost::asio::awaitable<HttpOutcome> exchange(HttpRequest request) const;
  explicit HttpClient(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

// True when a header value may be sent as it is (no CR, LF or NUL).
bool header_value_is_safe(std::string_view value);

}  // namespace vurn::integrations
