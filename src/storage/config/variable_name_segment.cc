/*
 * Builds the variable-name form of a text, decoding one UTF-8 step at a time and adding one
 * character per step.
 */
#include "storage/config/variable_name_segment.h"

#include "platform/utf8_scan.h"

namespace vurn::storage {

std::string variable_name_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const platform::Utf8Step step = platform::next_utf8(text, pos);
    pos += step.length;
    const char32_t c = step.code_point;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c);
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else {
      // For "a:é1" the colon and the two-byte é give one underscore each: "A__1".
      out += '_';
    }
  }
  return out;
}

}  // namespace vurn::storage
