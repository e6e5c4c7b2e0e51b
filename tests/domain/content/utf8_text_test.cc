/*
 * Checks the decoding of UTF-8 and the helpers for boundaries, whitespace, words and lower case.
 * Malformed input never fails; the decoder returns a replacement character of one byte and the
 * walk goes on. The boundary functions have to agree with that walk, even in broken text.
 */
#include "domain/content/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::domain::content {
namespace {

TEST(Utf8TextTest, DecodesWellFormedAndRejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    std::size_t size;
    char32_t code_point;
  };
  // A malformed sequence takes one byte however long it looks, so a cut-short "\xE4\xB8" is read
  // as two separate replacement characters.
  const std::vector<Case> cases = {
      {"a", 1, U'a'},
      {"\xC3\xA9", 2, U'\u00E9'},
      {"\xE4\xB8\xAD", 3, U'\u4E2D'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xC0\x80", 1, kReplacementCharacter},          // overlong
      {"\xE0\x80\xAF", 1, kReplacementCharacter},      // overlong
      {"\xED\xA0\x80", 1, kReplacementCharacter},      // surrogate
      {"\xF4\x90\x80\x80", 1, kReplacementCharacter},  // beyond U+10FFFF
      {"\xE4\xB8", 1, kReplacementCharacter},          // cut short
      {"\x80", 1, kReplacementCharacter},              // stray continuation
      {"\xFF", 1, kReplacementCharacter},
  };
  for (const Case& c : cases) {
    const Utf8Char ch = decode_char(c.bytes, 0);
    EXPECT_EQ(ch.size, c.size) << testing::PrintToString(c.bytes);
    EXPECT_EQ(ch.code_point, c.code_point) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8TextTest, BoundariesFollowTheDecoderInBrokenText) {
  // a | é | stray continuation | b | cut-short lead | its continuation
  const std::string text = "a\xC3\xA9\x80" "b\xE4\xB8";
  std::vector<std::size_t> walked;
  for (const Utf8Char& c : Utf8Chars(text)) walked.push_back(c.offset);
  EXPECT_EQ(walked, (std::vector<std::size_t>{0, 1, 3, 4, 5, 6}));
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Offset 2, the second byte of é, is the one place inside a character. Offset 6 is a
    // continuation byte too, but its lead is incomplete, so it stands alone. The end of the text
    // counts as a boundary.
    EXPECT_EQ(is_char_boundary(text, i), i != 2) << i;
  }
  EXPECT_FALSE(is_char_boundary(text, text.size() + 1));
  EXPECT_EQ(floor_char_boundary(text, 2), 1u);
  EXPECT_EQ(ceil_char_boundary(text, 2), 3u);
  // Offsets past the end are clamped to the text size, although they are not boundaries
  // themselves.
  EXPECT_EQ(floor_char_boundary(text, 100), text.size());
  EXPECT_EQ(ceil_char_boundary(text, 100), text.size());
}

TEST(Utf8TextTest, TrimAndSplitUseUnicodeWhitespace) {
  EXPECT_EQ(trim("\u3000 a b\u00A0\n"), "a b");
  EXPECT_EQ(trim(" \u2028\t"), "");
  EXPECT_EQ(split_whitespace("  one\u3000two\u202Fthree "),
            (std::vector<std::string_view>{"one", "two", "three"}));
  // Punctuation and hyphens separate words, while digits and Han characters side by side form one
  // word.
  EXPECT_EQ(split_words("pay-as-you-go, 第3期!"),
            (std::vector<std::string_view>{"pay", "as", "you", "go", "第3期"}));
}

// Lowering can change the byte length: İ takes two bytes and its result three. Offsets in the
// lowered text therefore cannot be used on the input.
TEST(Utf8TextTest, LowercasesWithFullUnicodeMapping) {
  EXPECT_EQ(to_lower("DEADLINE Été"), "deadline été");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");           // İ maps to two characters
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
  EXPECT_EQ(to_lower("中文"), "中文");
}

}  // namespace
}  // namespace vurn::domain::content
