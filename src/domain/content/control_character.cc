/*
 * Decodes the text before testing it, because the bytes 0x80 to 0x9F also occur inside ordinary
 * multi-byte characters.
 */
#include "domain/content/control_character.h"

#include "domain/content/utf8_text.h"

namespace vurn::domain::content {

bool contains_control_character(std::string_view text) {
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (is_control_character(c.code_point)) return true;
  }
  return false;
}

}  // namespace vurn::domain::content
