#pragma once
// The text forms of a UUID: formatting 16 bytes and recognising a UUID text.

#include <array>
#include <string>
#include <string_view>

namespace vurn::domain {

using UuidBytes = std::array<unsigned char, 16>;

// Marks the bytes as a random (version 4, RFC 4122 variant) UUID.
void set_uuid_v4_bits(UuidBytes& bytes);

// Lower-case hyphenated 8-4-4-4-12 text.
std::string format_uuid(const UuidBytes& bytes);

// True for 32 hexadecimal digits, plain or hyphenated in 8-4-4-4-12 groups;
// the hyphenated form also in braces or after "urn:uuid:".
bool is_uuid_text(std::string_view text);

}  // namespace vurn::domain
