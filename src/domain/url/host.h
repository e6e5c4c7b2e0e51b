#pragma once
// URL hosts: reading the host text of a URL and writing it back.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::domain::url {

struct Host {
  enum class Kind {
    domain,  // lower-case ASCII after IDNA ("example.com", "xn--...")
    ipv4,    // dotted decimal
    ipv6,    // in brackets, compressed
    opaque,  // host of a non-special URL, percent-encoded as written
    empty,   // the empty host of a "file:" URL
  };
  Kind kind = Kind::empty;
  std::string text;  // the serialised host

  friend bool operator==(const Host&, const Host&) = default;
};

bool is_forbidden_host_code_point(char32_t c);
bool is_forbidden_domain_code_point(char32_t c);

// `input` is UTF-8 and not empty. `opaque` is true for non-special schemes.
Result<Host> parse_host(std::string_view input, bool opaque);

}  // namespace vurn::domain::url
