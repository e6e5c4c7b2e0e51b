#pragma once
// The MIME parser's header services: a header block split into headers, a
// header's first value, RFC 2047 encoded words decoded, a content type split
// into type and parameters. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vurn::integrations::mail::body {

struct MimeHeader {
  std::string name;
  std::string raw_value;  // unfolded, encoded words left as written
};

// The headers of an RFC 5322 / MIME header block, in order; none when the
// block cannot be parsed.
std::optional<std::vector<MimeHeader>> parse_header_block(std::string_view block);

// parse_header_block always through the MIME library's parser; the same
// headers, more slowly (parse_header_block splits plain blocks itself).
std::optional<std::vector<MimeHeader>> mime_library_header_block(std::string_view block);

// The raw value of the first header called `name` (ASCII case-insensitive).
std::optional<std::string> first_header_value(const std::vector<MimeHeader>& headers,
                                              std::string_view name);

// A header value as text: RFC 2047 encoded words decoded in their declared
// character sets, white space of the unfolding kept as it is.
std::string decode_header_text(std::string_view raw_value);

struct ContentType {
  std::string type;     // as written, e.g. "text"
  std::string subtype;  // as written, e.g. "html"
  std::vector<std::pair<std::string, std::string>> parameters;  // name, decoded value

  // The value of the first parameter called `name` (ASCII case-insensitive).
  std::optional<std::string> parameter(std::string_view name) const;
};

// Splits a Content-Type value.
ContentType parse_content_type(std::string_view value);

}  // namespace vurn::integrations::mail::body
