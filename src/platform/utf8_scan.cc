/*
 * Decodes UTF-8 one scalar value at a time in next_utf8, which has_control_character uses to walk
 * a text; validation, white space and trimming are passed on to domain::text.
 */
#include "platform/utf8_scan.h"

#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::platform {

Utf8Step next_utf8(std::string_view text, std::size_t pos) {
  constexpr Utf8Step invalid{U'\uFFFD', 1, false};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // 0x80 to 0xC1 cannot begin a valid sequence, and leads above 0xF4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  if (pos + length > text.size()) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return invalid;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (next & 0x3F);
  }
  // min refuses overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 gives the surrogate
  // 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
  return {cp, length, true};
}

bool is_utf8(std::string_view text) { return domain::text::is_valid_utf8(text); }

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control_character(std::string_view text, std::string_view allowed) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = next_utf8(text, pos);
    pos += step.length;
    if (!is_control_character(step.code_point)) continue;
    // Without the 0x80 bound, U+0085 would be cut to one byte and could match a non-ASCII byte in
    // allowed.
    if (step.code_point < 0x80 && allowed.find(static_cast<char>(step.code_point)) !=
                                      std::string_view::npos) {
      continue;
    }
    return true;
  }
  return false;
}

bool is_unicode_whitespace(char32_t c) { return domain::text::is_white_space(c); }

std::string_view trim_whitespace(std::string_view text) { return domain::text::trim_white_space(text); }

}  // namespace vurn::platform
