/*
 * Checks the small pure parts around a mail alert: the popup's texts by language, the errors for
 * an alert that cannot be shown, and the body shortening and word lists that a mail decision works
 * from.
 */
#include "app/live_mail/code_alert.h"

#include "app/live_mail/decide.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vurn::app::live_mail {
namespace {

TEST(PopupTextsTest, EnglishOnlyForExactlyEn) {
  // Texts 7 and 11 are the catalogue's English.
  const std::array<std::string, 11> english = {"Skip", "Handled", "延后 10 分钟", "Close", "Copy",
                                               "Copied to clipboard", "Copy failed. Please retry", "From ",
                                               " · Verification code", "Email", "Authentication"};
  EXPECT_EQ(popup_texts("en"), english);
  const std::array<std::string, 11> chinese = {"跳过", "已处理", "延后 10 分钟", "关闭", "复制",
                                               "已复制到剪贴板", "复制失败，请重试", "来自 ",
                                               " · 验证码", "邮件", "身份验证"};
  for (const char* language : {"zh", "EN", ""}) EXPECT_EQ(popup_texts(language), chinese) << language;
}

TEST(CodeAlertTest, MalformedOrUnshownAlerts) {
  // The explicit length keeps the NUL inside the title: 6 bytes, the NUL, then 6 more make 13.
  // Without it the string would end after 6 bytes and be well formed.
  auto nul = show_code_alert("k", "Bank", std::string("登录\0验证", 13), "482913", 1);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), kCodeAlertFormatText);
  auto empty = show_code_alert("k", "Bank", "登录", "", 1);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), kCodeAlertNotShownText);
}

TEST(LiveMailDecisionTest, BodyShorteningAndConfigLists) {
  EXPECT_EQ(shorten_body(std::string(12000, 'a')).size(), 12000u);
  EXPECT_EQ(shorten_body(std::string(12001, 'a')).size(), 12000u);
  // The last character takes 3 bytes, 12002 in all. A cut at 12000 would split it, so it goes
  // whole and 11999 remain.
  EXPECT_EQ(shorten_body(std::string(11999, 'a') + "中").size(), 11999u);
  domain::model::Source source;
  // Words are trimmed and lowercased, and empty or non-string entries dropped. A bare string in
  // place of a list counts as no words, like an absent key.
  auto config = domain::json::parse(R"({"muted_senders":[" Noise@Example.com ","",3,"x"],"exclude_keywords":"a"})");
  ASSERT_TRUE(config);
  source.config = *config;
  EXPECT_EQ(config_word_list(source, "muted_senders"), (std::vector<std::string>{"noise@example.com", "x"}));
  EXPECT_TRUE(config_word_list(source, "exclude_keywords").empty());
  EXPECT_TRUE(config_word_list(source, "include_keywords").empty());
}

}  // namespace
}  // namespace vurn::app::live_mail
