#pragma once
// IPv4 and IPv6 address forms of URL hosts: parsing as browsers read them
// (IPv4 shorthand with decimal, octal and hex parts; IPv6 with compression
// and an embedded IPv4 tail) and their canonical text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::domain::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Whether a domain's last label is a number, so that the host must be read
// as IPv4 ("1.2.3.4", "0x7f.1", "foo.09" count; "foo.bar" does not).
bool ends_in_number(std::string_view domain);

Result<std::uint32_t> parse_ipv4(std::string_view text);
std::string serialize_ipv4(std::uint32_t address);

// `text` is what stands between the brackets.
Result<Ipv6Address> parse_ipv6(std::string_view text);
// Lower-case hex pieces, the first longest run of two or more zero pieces
// written "::"; no brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace vurn::domain::url
