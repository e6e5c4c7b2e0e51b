/*
 * Finds the majority script by counting units in one walk over the characters, with ICU naming the
 * script of each alphabetic one.
 */
#include "domain/content/text_script.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cstddef>
#include <optional>

#include "domain/content/utf8_text.h"

namespace vurn::domain::content {

TextScript dominant_script(std::string_view text) {
  std::size_t units = 0;
  std::size_t han = 0;
  std::size_t latin = 0;
  std::optional<UScriptCode> word;  // the script of the word being read
  for (const Utf8Char& c : Utf8Chars(text)) {
    const auto cp = static_cast<UChar32>(c.code_point);
    if (!u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) {
      word.reset();
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(cp, &status);
    if (U_FAILURE(status)) script = USCRIPT_UNKNOWN;
    if (script == USCRIPT_HAN) {
      ++units;
      ++han;
      // A Han character also ends a word, so "ab中cd" counts three units, two of them Latin.
      word.reset();
      continue;
    }
    // Combining marks and the like belong to the word they follow.
    if (word && (script == *word || script == USCRIPT_INHERITED || script == USCRIPT_COMMON)) continue;
    word = script;
    ++units;
    if (script == USCRIPT_LATIN) ++latin;
  }
  // The majority is strict: 3 Han characters and 2 Latin words give 6 > 5 and kHan, while 2 of
  // each give 4 > 4, false for both, and kNone.
  if (han * 2 > units) return TextScript::kHan;
  if (latin * 2 > units) return TextScript::kLatin;
  return TextScript::kNone;
}

}  // namespace vurn::domain::content
