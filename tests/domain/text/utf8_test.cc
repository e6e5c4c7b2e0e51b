#include "domain/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Where decode_at first meets a bad byte, or the text's end.
std::size_t decoded_prefix(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_at(text, pos);
    if (c.value == kReplacementCharacter && c.length == 1) return pos;
    pos += c.length;
  }
  return text.size();
}

TEST(Utf8Test, ValidityAgreesWithTheDecoderWhereverTheBytesFall) {
  // Every sequence of one or two bytes, and longer ones whose later bytes
  // lie at the edges of each range, each alone, after ASCII that the validator
  // passes over in words or after a run of CJK characters, and before more: a
  // sequence cut short at the end of the text as well as one inside it.
  const std::string ascii = "0123456789abc";
  const std::string cjk = "\xe5\xad\x97\xe4\xb8\xad\xef\xbc\x8c";  // 字中，
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  std::vector<std::string> sequences;
  for (int a = 0; a < 256; ++a) {
    sequences.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xE0 || a > 0xEF) continue;
      for (unsigned char c : edges) sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
    }
  }
  for (int a = 0xF0; a <= 0xF8; ++a) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
  std::size_t valid = 0;
  for (const std::string& sequence : sequences) {
    for (const std::string& before : {std::string(), ascii.substr(0, 5), ascii.substr(0, 8), ascii, cjk, ascii + cjk}) {
      for (std::string text : {before + sequence, before + sequence + ascii}) {
        const std::size_t prefix = decoded_prefix(text);
        ASSERT_EQ(valid_utf8_prefix(text), prefix) << testing::PrintToString(text);
        ASSERT_EQ(is_valid_utf8(text), prefix == text.size()) << testing::PrintToString(text);
        valid += prefix == text.size() ? 1 : 0;
      }
    }
  }
  EXPECT_GT(valid, 0u);
  EXPECT_TRUE(is_valid_utf8(ascii + "\xe5\xad\x97\xf0\x9f\x98\x80" + ascii + ascii));
  EXPECT_FALSE(is_valid_utf8(ascii + ascii + "\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_EQ(valid_utf8_prefix(cjk + cjk + "\xed\xa0\x80" + cjk), 2 * cjk.size());  // a surrogate ends the run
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
