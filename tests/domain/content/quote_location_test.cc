/*
 * Checks that a quote is found in a text despite differences in spacing, and that the result
 * points into the original bytes. Normalising yields a compact text plus an offset map back to the
 * input, and the search reports its matches as byte ranges of the unnormalised text.
 */
#include "domain/content/quote_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vurn::domain::content {
namespace {

TEST(NormalizeForMatchTest, CollapsesWhitespaceAndMapsBack) {
  const NormalizedText n = normalize_for_match("  a \t\n b  ");
  EXPECT_EQ(n.text, "a b");
  // The input has 10 bytes: "a" is at 2, the whitespace run covers 3 to 6 and "b" is at 7. The run
  // becomes one space mapped to its first byte, and the last entry is the input length.
  EXPECT_EQ(n.offsets, (std::vector<std::size_t>{2, 3, 7, 10}));

  const NormalizedText empty = normalize_for_match("");
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.offsets, (std::vector<std::size_t>{0}));
}

// Spaces vanish only beside full-width punctuation; around the ASCII comma they remain.
TEST(NormalizeForMatchTest, DropsSpacesNextToCjkPunctuation) {
  EXPECT_EQ(normalize_for_match("你好，  世界").text, "你好，世界");
  EXPECT_EQ(normalize_for_match("a 。 b").text, "a。b");
  EXPECT_EQ(normalize_for_match("a （b） c").text, "a（b）c");
  EXPECT_EQ(normalize_for_match("a , b").text, "a , b");
  // Each byte of a multi-byte character maps to its own input byte.
  const NormalizedText n = normalize_for_match(" 中");
  EXPECT_EQ(n.offsets, (std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST(LocateQuoteTest, FindsQuotesExactlyTrimmedOrNormalised) {
  struct Case {
    const char* name;
    std::string text;
    std::string quote;
    std::optional<ByteRange> expected;
  };
  // An exact match wins over a trimmed one: " abc " in "x abc y" gives 1 to 6, spaces included,
  // not 2 to 5. In the "the bill" case the match runs from 5 to 15 because the three whitespace
  // bytes between the words count in the input.
  const std::vector<Case> cases = {
      {"spaces only", "a   b", "   ", std::nullopt},
      {"empty", "abc", "", std::nullopt},
      {"untrimmed match first", "x abc y", " abc ", ByteRange{1, 6}},
      {"trimmed match", "xabcx", "  abc\n", ByteRange{1, 4}},
      {"whitespace differs", "a\nb", "a  b", ByteRange{0, 3}},
      {"runs map to the input", "Pay  the\n\n bill now", "the bill", ByteRange{5, 15}},
      {"cjk spacing", "你好，世界", "你好， 世界", ByteRange{0, 15}},
      {"first occurrence", "ab ab", "ab", ByteRange{0, 2}},
      {"case matters", "abc", "ABC", std::nullopt},
      {"absent", "abc", "abd", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate_quote(c.text, c.quote), c.expected) << c.name;
  }
}

TEST(LocateQuoteTest, NeverReturnsAPositionInsideACharacter) {
  // The quote is the second byte of é: it occurs, but not on boundaries.
  EXPECT_EQ(locate_quote("\xC3\xA9", "\xA9"), std::nullopt);
  // The byte at 1 belongs to é and must be passed over. The stray one at 5 is a character of its
  // own, so the search has to go on after a rejected hit.
  EXPECT_EQ(locate_quote("\xC3\xA9 x \xA9", "\xA9"), (ByteRange{5, 6}));
}

}  // namespace
}  // namespace vurn::domain::content
