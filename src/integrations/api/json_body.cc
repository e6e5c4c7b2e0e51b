/*
 * Decides whether a request body may be read as a JSON record and builds the plain-text refusals.
 * The checks run in a fixed order, content type, then buffering, then syntax, and the first that
 * fails gives the reply. A body that passes is still only known to be well-formed; read_json_body
 * then converts it and uses deserialize_failure when it does not fit the type.
 */
#include "integrations/api/json_body.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "domain/text/case_mapping.h"

namespace vurn::integrations::api {

namespace {

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_token(std::string_view text) {
  // Empty text is no token. Taking the byte as unsigned keeps bytes from 0x80 up from turning
  // negative, so the upper bound rejects them.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?={}", c);
  });
}

// application/json or application/<anything>+json, parameters allowed.
bool is_json_content_type(std::string_view value) {
  if (!std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }))
    return false;
  // Without a semicolon find gives npos and the whole value is kept. "Application/Problem+JSON ;
  // charset=utf-8" leaves "Application/Problem+JSON", which passes because both halves are
  // lowercased before they are compared.
  const std::string_view media = trimmed(value.substr(0, value.find(';')));
  const auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  const std::string sub = domain::text::ascii_lowercase(subtype);
  return domain::text::ascii_lowercase(type) == "application" && (sub == "json" || sub.ends_with("+json"));
}

}  // namespace

std::optional<Response> check_json_body(const ApiRequest& request) {
  auto content_type = request.header("content-type");
  if (!content_type || !is_json_content_type(*content_type)) {
    return plain_reply(Status::unsupported_media_type, "Expected request with `Content-Type: application/json`");
  }
  if (request.body_failure) {
    // The cause is recognised by its text alone, so whoever records an exceeded limit must use
    // exactly kLengthLimitText; any other wording turns the 413 into a 400.
    const bool too_long = *request.body_failure == kLengthLimitText;
    return plain_reply(too_long ? Status::payload_too_large : Status::bad_request,
                       "Failed to buffer the request body: " + *request.body_failure);
  }
  // The parsed value is dropped; this pass only separates malformed text (400) from well-formed
  // JSON of the wrong shape (422).
  if (auto parsed = domain::json::parse(request.body); !parsed) {
    return plain_reply(Status::bad_request, "Failed to parse the request body as JSON: " + parsed.error().message());
  }
  return std::nullopt;
}

Response deserialize_failure(const std::string& message) {
  return plain_reply(Status::unprocessable_entity,
                     "Failed to deserialize the JSON body into the target type: " + message);
}

}  // namespace vurn::integrations::api
