#include "domain/text/quoted_string.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::domain::text {
namespace {

TEST(QuotedStringTest, EscapesByTheRulesOfEachForm) {
  struct Case {
    const char* name;
    std::string text;
    const char* json;
    const char* toml;
  };
  const Case cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"plain run kept whole", "plain text / é", R"("plain text / é")", R"("plain text / é")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {"other controls in the hex digits of each", std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")",
       R"("\u0000\u0001\u001B\u001F")"},
      {"space, the first character left as it is", " ", R"(" ")", R"(" ")"},
      {"DEL escaped in TOML only", "x\x7fy", "\"x\x7fy\"", R"("x\u007Fy")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = "<";
    append_quoted(json, c.text, kJsonQuoting);
    EXPECT_EQ(json, std::string("<") + c.json);
    std::string toml;
    append_quoted(toml, c.text, kTomlQuoting);
    EXPECT_EQ(toml, c.toml);
  }
}

}  // namespace
}  // namespace vurn::domain::text
