/*
 * Checks the .env text format from both sides: parse_env_document() turns text into a map of names
 * and values, and set_env_variable() rewrites the text for one variable. The two must agree on
 * where a line, a quote and a comment begin and end, so several tests edit a text and parse the
 * result again. Parsing takes a lookup for process variables, which `$NAME` substitutions consult.
 * Failures come back as fixed messages that hold nothing from the document.
 */
#include "storage/config/env_document.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::storage {
namespace {

const std::string kSyntax = ".env 语法无效；内容已隐藏，请检查引号和换行";

// Stands in for the process environment, so the expected values do not depend on the machine. A
// name it does not know gives nullopt, which lets `$MISSING` expand to an empty string.
std::optional<std::string> fake_process(std::string_view name) {
  if (name == "HOME") return "/home/u";
  if (name == "SHADOW") return "from-process";
  return std::nullopt;
}

// The less obvious rules: the first of two equal names wins, `#` opens a comment at the start of a
// value or after a blank but not inside a word (`a#b`), and `export` is a prefix only when a name
// follows, so `export=2` defines a variable. An unbraced substitution ends its name at the
// underscore: with A=1, `$A_B` gives `1_B`. Single quotes keep `$A` as it is, and `$SHADOW` takes
// the process value although the document defines SHADOW further down.
TEST(EnvDocumentParseTest, Grammar) {
  const struct {
    std::string text;
    EnvValues expected;
  } cases[] = {
      {"A=1", {{"A", "1"}}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "A=1\n", {{"A", "1"}}},
      {"  # comment\n\n\tA = 1 \n", {{"A", "1"}}},
      {"export A=1\nexport=2\n", {{"A", "1"}, {"export", "2"}}},
      {"A=\nB=#c\nC= # c\n", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"A=a #c\nB=a#b\nC=a\\ b\n", {{"A", "a"}, {"B", "a#b"}, {"C", "a b"}}},
      {"A='x $HOME \\n'\n", {{"A", "x $HOME \\n"}}},
      {"A=\"x\\ny\\\"\\$\\\\\"\n", {{"A", "x\ny\"$\\"}}},
      {"A=\"l1\nl2\"\nB='m1\nm2'\n", {{"A", "l1\nl2"}, {"B", "m1\nm2"}}},
      {"A=1\r\nB=\"x\"\r\nC=\"a\r\nb\"\r\n", {{"A", "1"}, {"B", "x"}, {"C", "a\r\nb"}}},
      {"A=1\nA=2\n", {{"A", "1"}}},
      {"a.b_1=x\n_u=y\n", {{"_u", "y"}, {"a.b_1", "x"}}},
      {"H=$HOME\nA=1\nB=$A\nC=${A}x\nD=$A_B\nE='$A'\nF=$\nG=$MISSING\nS=$SHADOW\n"
       "SHADOW=doc\nT=\"$HOME/x\"\n",
       {{"A", "1"},
        {"B", "1"},
        {"C", "1x"},
        {"D", "1_B"},
        {"E", "$A"},
        {"F", "$"},
        {"G", ""},
        {"H", "/home/u"},
        {"S", "from-process"},
        {"SHADOW", "doc"},
        {"T", "/home/u/x"}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_env_document(c.text, fake_process);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(EnvDocumentParseTest, SyntaxErrorsShowNothingOfTheLine) {
  // The cases cover unclosed quotes and braces, an unknown escape, a line without `=`, a name that
  // starts with a digit, text after a finished value and a backslash at the very end. The same
  // message for all of them keeps the secret in the first case out of the error.
  for (const char* text : {"A=\"unclosed secret\n", "A='unclosed", "A=${B\n", "A=\\q\n", "A\n",
                           "1A=x\n", "A=a b\n", "A=\"x\" y\n", "A=x\\"}) {
    auto parsed = parse_env_document(text, fake_process);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), kSyntax) << text;
  }
}

// The edited line is written anew as a double-quoted assignment: indentation, `export` and its
// CRLF ending go, while a trailing comment stays. Later duplicates are removed too, and on removal
// a comment is left on a line of its own. In the last case quote, dollar, backslash and newline
// are escaped, but the tab is written raw.
TEST(EnvDocumentEditTest, EditsOneVariableAndKeepsEverythingElse) {
  const struct {
    std::string text;
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {"", "v", "VURN_X=\"v\"\n"},
      {"# head\n\nA=1\n", "v", "# head\n\nA=1\nVURN_X=\"v\"\n"},
      {"A=1", "v", "A=1\nVURN_X=\"v\"\n"},
      {"  export VURN_X='old' # keep\nA=1\nVURN_X=dup\n", "new", "VURN_X=\"new\" # keep\nA=1\n"},
      {"VURN_X=1 # note\nB=2\nVURN_X=3 #two\n", std::nullopt, "# note\nB=2\n#two\n"},
      {"B=2 # c\n", std::nullopt, "B=2 # c\n"},
      {"VURN_X=old\r\nA=1\r\n", "new", "VURN_X=\"new\"\nA=1\r\n"},
      {"VURN_X=\"a #b\"\n", "new", "VURN_X=\"new\"\n"},
      {"VURN_X=\"l1\nl2 # not a comment\"\nA=1\n", "new", "VURN_X=\"new\"\nA=1\n"},
      {"VURN_XY=1\nVURN_X =2\n", "3", "VURN_XY=1\nVURN_X=\"3\"\n"},
      {"VURN_X=1\n", "q\"d$b\\n\nt\t", "VURN_X=\"q\\\"d\\$b\\\\n\\nt\t\"\n"},
  };
  for (const auto& c : cases) {
    auto edited = set_env_variable(c.text, "VURN_X", c.value);
    ASSERT_TRUE(edited) << c.text;
    EXPECT_EQ(*edited, c.expected) << c.text;
  }
}

TEST(EnvDocumentEditTest, EveryWrittenValueReadsBackExactly) {
  for (const char* value :
       {"", " lead and trail ", "#", "a # b", "'", "\"", "$HOME", "${HOME}", "\\", "\\n",
        "line1\nline2\r\n", "tab\there", "中文 key", "=", "export X=1"}) {
    auto edited = set_env_variable("A=1\nVURN_X=old # c\n", "VURN_X", value);
    ASSERT_TRUE(edited) << value;
    // No value comes back expanded: `$HOME` must read back as those five characters, which holds
    // only if the writer escaped the dollar sign.
    auto parsed = parse_env_document(*edited);
    ASSERT_TRUE(parsed) << value;
    EXPECT_EQ(parsed->at("VURN_X"), value);
    EXPECT_EQ(parsed->at("A"), "1");
  }
}

// The edit must find lines, comments and the byte-order mark as the parser
// does: otherwise it answers success and changes nothing, or another variable.
TEST(EnvDocumentEditTest, FindsLinesByTheParsersRules) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string text;
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {"export\tVURN_X=old\n", "new", "VURN_X=\"new\"\n"},
      {"export\tVURN_X=old\nA=1\n", std::nullopt, "A=1\n"},
      {"VURN_X=#don't\nOPENAI_KEY=sk-1\n", "new", "VURN_X=\"new\" #don't\nOPENAI_KEY=sk-1\n"},
      {"VURN_X=a\v#\"\nB=1 #\"\n", "new", "VURN_X=\"new\"\n"},
      {"VURN_X=a\f#\"\nB=1 #\"\nC=2\n", std::nullopt, "C=2\n"},
      {bom + "# Don't edit by hand\nVURN_X=old\n", "new", bom + "# Don't edit by hand\nVURN_X=\"new\"\n"},
      {bom + "# Don't edit by hand\nVURN_X=old\n", std::nullopt, bom + "# Don't edit by hand\n"},
      {bom + "VURN_X=old\n", "new", bom + "VURN_X=\"new\"\n"},
      {"\n  \n\t VURN_X=old\n", "new", "\n  \nVURN_X=\"new\"\n"},
  };
  for (const auto& c : cases) {
    auto before = parse_env_document(c.text, fake_process);
    ASSERT_TRUE(before) << c.text;
    auto edited = set_env_variable(c.text, "VURN_X", c.value);
    ASSERT_TRUE(edited) << c.text;
    EXPECT_EQ(*edited, c.expected) << c.text;
    auto after = parse_env_document(*edited, fake_process);
    ASSERT_TRUE(after) << c.text;
    // The expected map comes from the parser's own reading before the edit, with just VURN_X
    // changed or removed, so an edit that touches a neighbouring variable shows up here.
    EnvValues expected = *before;
    expected.erase("VURN_X");
    if (c.value) expected["VURN_X"] = *c.value;
    EXPECT_EQ(*after, expected) << c.text;
  }
}

TEST(EnvDocumentParseTest, BoundsWhatSubstitutionsExpandTo) {
  // Each line doubles the one before: line 16 reaches 1 MiB, line 19 8 MiB.
  std::string doubling = "A0=xxxxxxxxxxxxxxxx\n";
  for (int i = 1; i < 20; ++i) {
    doubling += "A" + std::to_string(i) + "=$A" + std::to_string(i - 1) + "${A" +
                std::to_string(i - 1) + "}\n";
  }
  // Here no single value is large, but A and its 16 copies of 64 KiB come to 1088 KiB, while the
  // text itself stays near 64 KiB. A limit on the length of the text alone would let both
  // documents through.
  std::string spread = "A=" + std::string(64 * 1024, 'a') + "\n";
  for (int i = 0; i < 16; ++i) spread += "B" + std::to_string(i) + "=\"$A\"\n";
  for (const std::string& text : {doubling, spread}) {
    auto parsed = parse_env_document(text, fake_process);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), kSyntax);
  }
  // With 14 copies and A itself the total is 960 KiB, which is accepted.
  std::string within = "A=" + std::string(64 * 1024, 'a') + "\n";
  for (int i = 0; i < 14; ++i) within += "B" + std::to_string(i) + "=$A\n";
  auto parsed = parse_env_document(within, fake_process);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at("B13").size(), 64u * 1024);
}

TEST(EnvDocumentEditTest, RefusesBadNamesValuesAndDocuments) {
  // The prefix must be upper case and complete, but what follows it may be empty or lower case.
  for (const char* name : {"VURN_", "VURN_a_1"}) EXPECT_TRUE(set_env_variable("", name, "v"));
  for (const char* name : {"VURN", "vurn_X", "OTHER_X", "VURN_X-Y", ""}) {
    EXPECT_EQ(set_env_variable("", name, "v").error().message(), "受管理变量名无效") << name;
  }
  EXPECT_TRUE(set_env_variable("", "VURN_X", std::string(32768, 'v')));
  const std::string bad_value = "凭据过长或含不支持的控制字符";
  // Refused are one character over the limit, a bell, U+0085 in its two UTF-8 bytes, DEL, and a
  // byte that is not UTF-8. The literals are split before `b` because a hex escape would otherwise
  // take it as another digit.
  for (const std::string& value :
       {std::string(32769, 'v'), std::string("a\x07" "b"), std::string("a\xC2\x85" "b"),
        std::string("a\x7F"), std::string("\xFF")}) {
    EXPECT_EQ(set_env_variable("", "VURN_X", value).error().message(), bad_value);
  }
  // Setting and removing both refuse a document that does not parse, since the open quote makes it
  // unclear whether the VURN_X line is a line at all.
  for (const std::optional<std::string>& value : {std::optional<std::string>("v"),
                                                 std::optional<std::string>()}) {
    EXPECT_EQ(set_env_variable("A=\"open\nVURN_X=1\n", "VURN_X", value).error().message(), kSyntax);
  }
  // The text is 5 bytes under the bound: the value is 10 short, and `A="`, the closing quote and
  // the newline add 5. The new line needs 20 bytes, so the result would be 15 over.
  const std::string almost_full = "A=\"" + std::string(kEnvDocumentBound - 10, 'a') + "\"\n";
  EXPECT_EQ(set_env_variable(almost_full, "VURN_X", "0123456789").error().message(),
            ".env 超出 1 MiB 限制；未保存");
}

}  // namespace
}  // namespace vurn::storage
