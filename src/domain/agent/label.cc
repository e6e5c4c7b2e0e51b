/*
 * Decides whether a text can serve as a label in one pass over its UTF-8 characters, stopping at
 * the first that breaks a rule.
 */
#include "domain/agent/label.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace vurn::domain::agent {
namespace {

constexpr std::size_t kMaxCharacters = 48;

bool forbidden(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == '/' || c == '\\';
}

}  // namespace

bool valid_agent_label(std::string_view text) {
  // A character takes at most four bytes; longer texts cannot qualify.
  if (text.size() > kMaxCharacters * U8_MAX_LENGTH) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The size check above keeps this at 192 bytes or less, so the narrowing cast loses nothing.
  const auto length = static_cast<std::int32_t>(text.size());
  std::size_t characters = 0;
  bool visible = false;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for ill-formed UTF-8.
    if (c < 0 || forbidden(c)) return false;
    if (++characters > kMaxCharacters) return false;
    if (!u_isUWhiteSpace(c)) visible = true;
  }
  // Empty text never enters the loop and so fails here.
  return visible;
}

}  // namespace vurn::domain::agent
