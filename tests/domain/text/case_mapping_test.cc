#include "domain/text/case_mapping.h"

#include <gtest/gtest.h>

#include <cstdint>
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
// ends, far into a long text, and for a needle longer than half of it.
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
  // Bytes one bit 0x20 apart of which only letters lower to each other, and
  // upper-case needles, which nothing lowers to; every alignment of a match
  // against the sixteen-byte steps and the text's tail.
  const std::string alphabet = "aAbB@`[{\xC1\xE1";
  std::uint32_t state = 12345;
  const auto next = [&state](std::size_t bound) {
    state = state * 1103515245U + 12345U;
    return static_cast<std::size_t>(state >> 16) % bound;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text(next(70), ' ');
    for (char& c : text) c = alphabet[next(alphabet.size())];
    std::string wanted(1 + next(5), ' ');
    for (char& c : wanted) c = alphabet[next(alphabet.size())];
    cases.emplace_back(std::move(text), std::move(wanted));
  }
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
