#include "domain/text/case_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vurn::domain::text {
namespace {

TEST(CaseMappingTest, AsciiComparisonFoldsOnlyAsciiLetters) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"INBOX", "inbox", true}, {"XOAuth2", "xoauth2", true}, {"", "", true},
      {"inbox", "inbo", false}, {"Ä", "ä", false},            {"[", "{", false},
      {"@", "`", false},        {"a-b", "A-B", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

// Every byte value, twice over so that the text is longer than the steps in
// which the bytes may be lowered: only 'A' to 'Z' change.
TEST(CaseMappingTest, AsciiLowercaseChangesOnlyTheLettersAToZ) {
  std::string bytes;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  const std::string lowered = ascii_lowercase(bytes);
  ASSERT_EQ(lowered.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int b = static_cast<unsigned char>(bytes[i]);
    EXPECT_EQ(static_cast<unsigned char>(lowered[i]), b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b) << b;
  }
}

// Found exactly where the lowered text holds the needle: at the text's
// ends, across the edges of the blocks it is lowered in (4096 bytes), and
// for a needle longer than half a block.
TEST(CaseMappingTest, AsciiLowercaseHoldsAnswersAsTheLoweredText) {
  std::string long_text(12000, 'x');
  const std::string needle = "kalosa";
  const std::string long_needle(2500, 'y');
  std::vector<std::pair<std::string, std::string>> cases{
      {"", "a"}, {"abc", ""}, {"", ""}, {"ABC", "abc"}, {"ABC", "ABC"}, {"aBcD", "bcd"}, {"abc", "abcd"}, {"[", "{"}};
  for (std::size_t at : {0, 4090, 4093, 4095, 4096, 8185, 8190, 11994}) {
    std::string text = long_text;
    text.replace(at, needle.size(), "KaLoSa");
    cases.emplace_back(text, needle);
    cases.emplace_back(text, "kalosb");
  }
  std::string long_match = long_text;
  long_match.replace(3000, long_needle.size(), std::string(long_needle.size(), 'Y'));
  cases.emplace_back(long_match, long_needle);
  cases.emplace_back(long_text, long_needle);
  for (const auto& [text, wanted] : cases) {
    EXPECT_EQ(ascii_lowercase_holds(text, wanted), ascii_lowercase(text).find(wanted) != std::string::npos)
        << text.size() << " / " << wanted.substr(0, 10);
  }
}

TEST(CaseMappingTest, UnicodeLowercaseUsesTheFullMapping) {
  EXPECT_EQ(unicode_lowercase("\u0130MAP.Example"), "i\u0307map.example");
  EXPECT_EQ(unicode_lowercase("ÄÖÜ ΣΑΣ"), "äöü σας");
  EXPECT_EQ(ascii_lowercase("ÄBC"), "Äbc");
}

}  // namespace
}  // namespace vurn::domain::text
