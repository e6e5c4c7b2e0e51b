#include "domain/text/case_mapping.h"

#include <gtest/gtest.h>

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

TEST(CaseMappingTest, UnicodeLowercaseUsesTheFullMapping) {
  EXPECT_EQ(unicode_lowercase("\u0130MAP.Example"), "i\u0307map.example");
  EXPECT_EQ(unicode_lowercase("ÄÖÜ ΣΑΣ"), "äöü σας");
  EXPECT_EQ(ascii_lowercase("ÄBC"), "Äbc");
}

}  // namespace
}  // namespace vurn::domain::text
