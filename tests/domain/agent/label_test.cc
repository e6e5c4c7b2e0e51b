/*
 * Runs the label check over a table of texts: length in characters, blank texts, path separators,
 * control and text-direction characters, and broken UTF-8.
 */
#include "domain/agent/label.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::domain::agent {
namespace {

struct LabelCase {
  std::string name;
  std::string text;
  bool valid;
};

TEST(AgentLabelTest, Cases) {
  // White space counts towards the limit of 48, so 10 spaces and 39 letters make 49 and fail. The
  // NUL case passes its length, as a plain literal would end at the NUL, and "\x7F" is split from
  // "b" because the hex escape would otherwise take in that letter.
  const LabelCase cases[] = {
      {"plain", "shop", true},
      {"inner spaces", "my shop app", true},
      {"leading spaces", "   shop", true},
      {"chinese", "商店后台", true},
      {"48 characters", std::string(48, 'a'), true},
      {"49 characters", std::string(49, 'a'), false},
      {"48 wide characters", [] { std::string s; for (int i = 0; i < 48; ++i) s += "界"; return s; }(), true},
      {"49 wide characters", [] { std::string s; for (int i = 0; i < 49; ++i) s += "界"; return s; }(), false},
      {"white space counts", std::string(10, ' ') + std::string(39, 'a'), false},
      {"empty", "", false},
      {"spaces only", "    ", false},
      {"unicode spaces only", "\u3000\u00A0\u2003", false},
      {"slash", "a/b", false},
      {"backslash", "a\\b", false},
      {"tab", "a\tb", false},
      {"newline at end", "shop\n", false},
      {"nul", std::string("a\0b", 3), false},
      {"delete", "a\x7F" "b", false},
      {"C1 control", "a\u0085b", false},
      {"right-to-left override", "a\u202Eb", false},
      {"left-to-right embedding", "a\u202Ab", false},
      {"first isolate", "a\u2068b", false},
      {"pop directional isolate", "a\u2069b", false},
      {"just past the isolates", "a\u206Ab", true},
      {"zero width joiner", "a\u200Db", true},
      {"broken UTF-8", "a\xC3", false},
      {"overlong UTF-8", "\xC0\xAF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_agent_label(c.text), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace vurn::domain::agent
