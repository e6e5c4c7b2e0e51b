/*
 * Formats, marks and recognises UUIDs without keeping any state. Recognition strips the braces or
 * the urn prefix and leaves the rest to one hyphenated-form check.
 */
#include "domain/uuid_text.h"

#include <algorithm>
#include <cctype>

namespace vurn::domain {

namespace {

// The cast matters: isxdigit is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // These indexes follow from the groups 8-4-4-4-12: 8, then 8+1+4 = 13, 18 and 23.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

void set_uuid_v4_bits(UuidBytes& bytes) {
  // The upper four bits of byte 6 become 4 and the top two bits of byte 8 become 10, so 0xFF turns
  // into 0x4F and 0xBF; the remaining bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
}

std::string format_uuid(const UuidBytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Two digits per byte, so hyphens before bytes 4, 6, 8 and 10 give 32 + 4 = 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return std::all_of(text.begin(), text.end(), is_hex);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated(text.substr(1, 36));
  constexpr std::string_view kUrn = "urn:uuid:";
  if (starts_with_ignoring_case(text, kUrn)) return is_hyphenated(text.substr(kUrn.size()));
  return is_hyphenated(text);
}

}  // namespace vurn::domain
