#include "domain/text/utf8.h"

#include <gtest/gtest.h>

#include "domain/text/white_space.h"

namespace vurn::domain::text {
namespace {

TEST(Utf8Test, WalksBothWaysOverWellAndIllFormedText) {
  // "a", U+9A8C (3 bytes), a stray continuation byte, U+1F600 (4 bytes), a
  // truncated 3-byte sequence.
  const std::string text = "a\xe9\xaa\x8c\x80\xf0\x9f\x98\x80\xe4\xb8";
  std::vector<std::size_t> forward;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).length) {
    forward.push_back(pos);
  }
  EXPECT_EQ(forward, (std::vector<std::size_t>{0, 1, 4, 5, 9, 10}));
  std::vector<std::size_t> backward;
  for (std::size_t end = text.size(); end > 0; end -= decode_before(text, end).length) {
    backward.insert(backward.begin(), end - decode_before(text, end).length);
  }
  EXPECT_EQ(backward, forward);
  EXPECT_EQ(decode_at(text, 1).value, U'\u9A8C');
  EXPECT_EQ(decode_before(text, 9).value, U'\U0001F600');
  EXPECT_EQ(decode_at(text, 4).value, kReplacementCharacter);
  EXPECT_EQ(retreat_chars(text, 9, 2), 4u);
  EXPECT_EQ(advance_chars(text, 0, 100), text.size());
  EXPECT_FALSE(is_valid_utf8(text));
  EXPECT_TRUE(is_valid_utf8("\xef\xbf\xbd ok"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));        // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));    // surrogate
}

TEST(WhiteSpaceTest, TrimsByTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("\xe3\x80\x80\t key \xc2\xa0\n"), "key");
  EXPECT_EQ(trim_white_space("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // ZWSP is no white space
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
  EXPECT_TRUE(is_blank(" \xe2\x80\xa8 "));
  EXPECT_FALSE(is_blank(" . "));
}

}  // namespace
}  // namespace vurn::domain::text
