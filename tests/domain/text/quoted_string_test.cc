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

// Each escaped byte, and bytes beside the escaped ones, at every place of a
// text long enough for several blocks of sixteen and a tail: the text is
// escaped where it holds them and nowhere else.
TEST(QuotedStringTest, AnEscapedByteIsFoundWhereverItLies) {
  struct Kind {
    std::string byte;
    const char* json;
    const char* toml;
  };
  const Kind kinds[] = {
      {"\"", "\\\"", "\\\""},
      {"\\", "\\\\", "\\\\"},
      {"\n", "\\n", "\\n"},
      {std::string(1, '\0'), "\\u0000", "\\u0000"},
      {"\x1f", "\\u001f", "\\u001F"},
      {"\x7f", "\x7f", "\\u007F"},
      {" ", " ", " "},                  // the first byte left as it is
      {"\x80", "\x80", "\x80"},        // no escape for a byte of a character
      {"\xe5\xb7\xa5", "\xe5\xb7\xa5", "\xe5\xb7\xa5"},
      {"\"\n", "\\\"\\n", "\\\"\\n"},  // two side by side
  };
  for (const Kind& k : kinds) {
    for (std::size_t at = 0; at <= 40; ++at) {
      for (const std::string filler : {"a", "\xc3\xa9"}) {
        std::string before;
        while (before.size() < at) before += filler;
        const std::string after(45 - at, 'z');
        std::string json;
        append_quoted(json, before + k.byte + after, kJsonQuoting);
        EXPECT_EQ(json, "\"" + before + k.json + after + "\"") << at;
        std::string toml;
        append_quoted(toml, before + k.byte + after, kTomlQuoting);
        EXPECT_EQ(toml, "\"" + before + k.toml + after + "\"") << at;
      }
    }
  }
}

}  // namespace
}  // namespace vurn::domain::text
