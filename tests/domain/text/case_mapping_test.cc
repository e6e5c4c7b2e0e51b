#include "domain/text/case_mapping.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(CaseMappingTest, UnicodeLowercaseUsesTheFullMapping) {
  EXPECT_EQ(unicode_lowercase("\u0130MAP.Example"), "i\u0307map.example");
  EXPECT_EQ(unicode_lowercase("ÄÖÜ ΣΑΣ"), "äöü σας");
  EXPECT_EQ(ascii_lowercase("ÄBC"), "Äbc");
}

}  // namespace
}  // namespace vurn::domain::text
