/*
 * Runs a table of mails and summaries through summary_verification_notice and checks whether a
 * notice comes back and, when it does, that its text is the one fixed message.
 */
#include "domain/mail_policy/summary_verification_notice.h"

#include <gtest/gtest.h>

namespace vurn::domain::mail_policy {
namespace {

TEST(SummaryVerificationNoticeTest, ACodeOfTheMessageKeepsTheSummaryBack) {
  struct Case {
    std::string subject;
    std::string body;
    std::string summary;
    bool notice;
  };
  // The fourth mail carries the same code as the first, but its summary omits 482913, so no notice
  // is due. The last row repeats a number too, yet it is an order number.
  const std::vector<Case> cases = {
      {"登录验证", "您的验证码：482913，10分钟内有效。", "验证码是 482913", true},
      {"Sign in", "Your verification code is 7Q4K2M.", "Use code 7Q4K2M to sign in", true},
      {"验证码 482913", "请勿告诉他人。", "验证码 482913 已发送", true},  // the subject counts too
      {"登录验证", "您的验证码：482913，10分钟内有效。", "收到一条登录验证码短信", false},
      {"订单", "订单号 48291377 已发货。", "订单 48291377 已发货", false},
  };
  for (const auto& c : cases) {
    const auto notice = summary_verification_notice(c.subject, c.body, c.summary);
    EXPECT_EQ(notice.has_value(), c.notice) << c.summary;
    if (notice) {
      EXPECT_EQ(*notice, "摘要包含验证码，未播报；请重试整理");
    }
  }
}

}  // namespace
}  // namespace vurn::domain::mail_policy
