/*
 * Builds the replies of the local HTTP API without sending them. The JSON and plain text forms end
 * in one helper that sets type, body and length, and the error forms are built on the JSON one.
 */
#include "integrations/api/api_reply.h"

#include "domain/json/text_writer.h"

#include <string>
#include <utility>

namespace vurn::integrations::api {

namespace http = boost::beast::http;

std::optional<std::string_view> ApiRequest::header(std::string_view name) const {
  auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  // The view points into the request's own headers, so it must not outlive them.
  return std::string_view(found->value().data(), found->value().size());
}

namespace {

Response reply(Status status, std::string_view content_type, std::string body) {
  // 11 is the library's notation for HTTP/1.1.
  Response response(status, 11);
  response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  // Comes after the body is set, because it derives Content-Length from it.
  response.prepare_payload();
  return response;
}

}  // namespace

Response json_reply(Status status, const domain::json::Value& value) {
  return reply(status, "application/json", domain::json::to_text(value));
}

Response api_error_reply(Status status, std::string_view text) {
  return json_reply(status, domain::json::Object{{"error", domain::json::Value(text)}});
}

Response unavailable_reply(std::string_view text) {
  Response response = api_error_reply(Status::service_unavailable, text);
  response.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
  return response;
}

Response plain_reply(Status status, std::string text) {
  return reply(status, "text/plain; charset=utf-8", std::move(text));
}

Response empty_reply(Status status) {
  Response response(status, 11);
  // Writes Content-Length: 0, so the client does not wait for a body.
  response.prepare_payload();
  return response;
}

}  // namespace vurn::integrations::api
