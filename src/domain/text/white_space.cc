/*
 * Trims text by stepping over whole characters from either end until one lacks the Unicode
 * White_Space property. The results are views into the caller's bytes, so they must not outlive
 * them. An ill-formed byte decodes as U+FFFD, which is not white space, and stops the trim.
 */
#include "domain/text/white_space.h"

#include <unicode/uchar.h>

#include "domain/text/utf8.h"

namespace vurn::domain::text {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    DecodedChar c = decode_at(text, pos);
    if (!is_white_space(c.value)) break;
    pos += c.length;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  // The guard keeps decode_before's precondition that `end` is above 0.
  while (end > 0) {
    DecodedChar c = decode_before(text, end);
    if (!is_white_space(c.value)) break;
    end -= c.length;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

bool is_blank(std::string_view text) { return trim_white_space_start(text).empty(); }

}  // namespace vurn::domain::text
