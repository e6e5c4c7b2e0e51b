#include "domain/ui_language/ui_text_calls.h"

#include <gtest/gtest.h>

namespace vurn::domain::ui_language {
namespace {

TEST(UiTextCallsTest, FindsLiteralTextArguments) {
  const auto calls = ui_text_calls(R"src(
    auto a = ui_text(language, "跳过");
    auto b = ui_language::ui_text(settings.language(f(1, 2)), "来自 {0} · 验证码",
                                  {name});
    // ui_text(language, "注释里的不算");
    /* ui_text(language, "块注释也不算"); */
    auto c = ui_text(language, "第一段"
                               "\n第二段\u4e2d\"");
    auto d = ui_text(language, label);
    auto e = ui_text(language, flag ? "是" : "否");
    auto f = ui_text(language, R"x(原始"文本)x");
    std::string ui_text_other(language, "不是调用");
  )src");
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].text, "跳过");
  EXPECT_EQ(calls[0].line, 2u);
  EXPECT_EQ(calls[1].text, "来自 {0} · 验证码");
  EXPECT_EQ(calls[1].line, 3u);
  EXPECT_EQ(calls[2].text, "第一段\n第二段中\"");
  EXPECT_EQ(calls[2].line, 7u);
  EXPECT_EQ(calls[3].text, "是");
  EXPECT_EQ(calls[4].text, "否");
  EXPECT_EQ(calls[5].text, "原始\"文本");
}

}  // namespace
}  // namespace vurn::domain::ui_language
