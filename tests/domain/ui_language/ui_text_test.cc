#include "domain/ui_language/ui_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/ui_language/placeholders.h"

namespace vurn::domain::ui_language {
namespace {

TEST(UiTextTest, OnlyExactlyEnSelectsEnglish) {
  EXPECT_EQ(ui_text("en", "跳过"), "Skip");
  for (const char* language : {"zh", "EN", "en-US", "", " en"}) {
    EXPECT_EQ(ui_text(language, "跳过"), "跳过") << language;
  }
  EXPECT_TRUE(is_english("en"));
  EXPECT_FALSE(is_english("En"));
}

TEST(UiTextTest, FillsArgumentsInTheEnglishOrder) {
  EXPECT_EQ(ui_text("en", "来自 {0} · 验证码", {"Mail"}), "From Mail · Verification code");
  EXPECT_EQ(ui_text("en", "来自 {0} · 验证码"), "From {0} · Verification code");
  EXPECT_EQ(ui_text("zh", "来自 {0} · 验证码", {"Mail"}), "来自 Mail · 验证码");
  const std::vector<std::string> arguments = {"3月1日", "3月7日", "12"};
  EXPECT_EQ(ui_text("en", "回顾了{0}至{1}的{2}封邮件。", arguments),
            "Reviewed 12 emails from 3月1日 to 3月7日.");
}

TEST(UiTextTest, KeysMatchExactlyIncludingWhiteSpace) {
  EXPECT_EQ(ui_text("en", " · {0} 封待重试", {"2"}), " · Retry needed: 2");
  EXPECT_EQ(ui_text("en", "· {0} 封待重试", {"2"}), "· 2 封待重试");
  EXPECT_EQ(ui_text("en", " · {0} 封待重试 ", {"2"}), " · 2 封待重试 ");
}

TEST(UiTextTest, TextWithoutEntryStaysChinese) {
  EXPECT_EQ(ui_catalog().count("延后 10 分钟"), 0u);
  EXPECT_EQ(ui_text("en", "延后 10 分钟"), "延后 10 分钟");
  EXPECT_EQ(ui_text("en", "没有这一条 {0}", {"x"}), "没有这一条 x");
}

TEST(UiTextTest, PluralFormsAreCopiedUnchanged) {
  EXPECT_EQ(ui_text("en", "{0} 条消息等待播报", {"3"}), "3 {0|message|messages} waiting");
  EXPECT_EQ(ui_text("en", "{0} 天", {"1"}), "1 {0|day|days}");
}

TEST(FillPlaceholdersTest, Cases) {
  const std::vector<std::string_view> eight = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
  struct Case {
    std::string_view text;
    std::size_t arguments;
    std::string_view expected;
  };
  const Case cases[] = {
      {"{0}-{7}", 8, "a0-a7"},
      {"{1}{0}{1}", 2, "a1a0a1"},
      {"{+0}", 1, "a0"},
      {"{+1}", 2, "a1"},
      {"{++0}", 1, "{++0}"},
      {"{-0}", 1, "{-0}"},
      {"{}", 1, "{}"},
      {"{+}", 1, "{+}"},
      {"{-}", 1, "{-}"},
      {"{a}", 1, "{a}"},
      {"{ 0}", 1, "{ 0}"},
      {"{8}", 8, "{8}"},
      {"{1}", 1, "{1}"},
      {"{0}", 0, "{0}"},
      {"{00}", 1, "a0"},
      {"{18446744073709551615}", 8, "{18446744073709551615}"},
      {"{18446744073709551616}", 8, "{18446744073709551616}"},
      {"{99999999999999999999999}", 8, "{99999999999999999999999}"},
      {"{{0}}", 1, "{a0}"},
      {"{0", 1, "{0"},
      {"{x{0}", 1, "{xa0"},
      {"}{0}{", 1, "}a0{"},
      {"{0|item|items}", 1, "{0|item|items}"},
      {"{\"text\":\"{0}\"}", 1, "{\"text\":\"a0\"}"},
      {"无占位符", 8, "无占位符"},
      {"", 8, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_placeholders(c.text, std::span(eight).first(c.arguments)), c.expected) << c.text;
  }
}

TEST(FillPlaceholdersTest, ArgumentsAreNotScannedAgain) {
  const std::vector<std::string_view> arguments = {"{1}", "x"};
  EXPECT_EQ(fill_placeholders("{0}{1}", arguments), "{1}x");
}

TEST(PlaceholderNumbersTest, CountsPlaceholdersAndPluralForms) {
  EXPECT_EQ(placeholder_numbers("{2} at {0}, {+1}"), (std::set<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(placeholder_numbers("{0|day|days}"), (std::set<std::uint64_t>{0}));
  EXPECT_EQ(placeholder_numbers("{a} {} {-1} {0|x} {\"k\":\"v\"}"), (std::set<std::uint64_t>{}));
}

}  // namespace
}  // namespace vurn::domain::ui_language
