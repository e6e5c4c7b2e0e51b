#include "domain/url/host.h"

#include "domain/text/utf8.h"
#include "domain/url/idna.h"
#include "domain/url/ip_address.h"
#include "domain/url/percent_encoding.h"

namespace vurn::domain::url {
namespace {

Result<Host> parse_opaque_host(std::string_view input) {
  Host host{Host::Kind::opaque, {}};
  for (std::size_t pos = 0; pos < input.size();) {
    text::DecodedChar c = text::decode_at(input, pos);
    if (is_forbidden_host_code_point(c.value)) {
      return fail("URL host contains a forbidden character");
    }
    append_percent_encoded(host.text, c.value, EncodeSet::c0_control);
    pos += c.length;
  }
  return host;
}

}  // namespace

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

Result<Host> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("IPv6 address is invalid");
    Result<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host{Host::Kind::ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (opaque) return parse_opaque_host(input);
  if (input.empty()) return fail("URL host is empty");
  Result<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_number(*ascii)) {
    Result<std::uint32_t> address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return Host{Host::Kind::ipv4, serialize_ipv4(*address)};
  }
  return Host{Host::Kind::domain, std::move(*ascii)};
}

}  // namespace vurn::domain::url
