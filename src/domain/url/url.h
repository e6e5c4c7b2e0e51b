#pragma once
// Url: an absolute URL read as the WHATWG URL Standard reads it (without a
// base URL), for comparing origins and hosts of configured service addresses.
// Plain value; every text member is ASCII, percent-encoded where needed.
//
//   Result<Url> url = parse_url("HTTPS://User@Example.COM:443/v1");
//   url->origin();   // "https://example.com"
//   url->username;   // "User"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/url/host.h"

namespace vurn::domain::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::vector<std::string> path;      // segments, unless the path is opaque
  std::optional<std::string> opaque_path;  // "mailto:x" and the like
  std::optional<std::string> query;        // without "?"
  std::optional<std::string> fragment;     // without "#"

  bool is_special() const;
  bool has_host() const { return host.has_value(); }
  // The serialised host, or an empty text when there is none.
  std::string_view host_text() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The serialised path: the opaque path, or "/" before each segment.
  std::string path_text() const;
  // The whole URL serialised.
  std::string href() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp (and a blob of
  // an http or https URL); none for every other scheme, whose origins are
  // opaque.
  std::optional<std::string> origin() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The port that a special scheme leaves out; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Reads an absolute URL. Relative references, bad hosts and ports above
// 65535 fail. Error texts never repeat the input, which may hold a password.
Result<Url> parse_url(std::string_view input);

}  // namespace vurn::domain::url
