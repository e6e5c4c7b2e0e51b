/*
 * Checks the two verdicts drawn from a finished mail analysis: whether the mail is a promotion and
 * whether it carries a verification code. Both take the mail as a pointer that may be null, and
 * its content can overturn what the analysis says. Where an analysis has no purpose, the verdict
 * rests on phrases in its text. Each test starts from a passing analysis and changes it or the
 * mail to show what turns the answer round.
 */
#include "domain/mail_policy/mail_verdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vurn::domain::mail_policy {
namespace {

using model::Analysis;
using model::MailMessage;
using model::Purpose;

// The one-letter defaults match no phrase, and purpose and deadline stay unset, so a case shows
// the effect of just the fields it sets.
Analysis low(std::string summary = "s", std::string reason = "r") {
  Analysis analysis;
  analysis.category = "low";
  analysis.basis = "body";
  analysis.summary = std::move(summary);
  analysis.reason = std::move(reason);
  return analysis;
}

TEST(MailVerdictTest, Promotion) {
  struct Case {
    const char* name;
    Analysis analysis;
    std::optional<MailMessage> mail;
    bool promotion;
  };
  // The analysis is taken by value, so a change never reaches the shared base.
  auto with = [](Analysis a, auto change) {
    change(a);
    return a;
  };
  // This base counts as a promotion. The rows that alter a single field of it show that each such
  // condition is needed.
  const Analysis purposed = with(low(), [](Analysis& a) { a.purpose = Purpose{"promotion", "Big sale", false}; });
  // A deadline blocks the verdict even when it is an empty string, because being set is what
  // counts. Evidence made of white space, the ideographic space included, counts as none. In the
  // row across reason and summary the reason comes first: "pure marketing" followed by "email
  // offer" contains "marketing email".
  const std::vector<Case> table = {
      {"promotion purpose with evidence", purposed, std::nullopt, true},
      {"category with a capital", with(purposed, [](Analysis& a) { a.category = "Low"; }), std::nullopt, false},
      {"empty deadline", with(purposed, [](Analysis& a) { a.deadline = ""; }), std::nullopt, false},
      {"headers only", with(purposed, [](Analysis& a) { a.basis = "headers"; }), std::nullopt, false},
      {"blank evidence", with(purposed, [](Analysis& a) { a.purpose->evidence = " \n\u3000"; }), std::nullopt, false},
      {"substantive notice", with(purposed, [](Analysis& a) { a.purpose->substantive_notice = true; }), std::nullopt,
       false},
      {"notice in the mail, any case", purposed, MailMessage{1, "SECURITY ALERT", "", "", ""}, false},
      {"other purpose ignores phrases", with(low("营销邮件"), [](Analysis& a) { a.purpose = Purpose{"other", "x", false}; }),
       std::nullopt, false},
      {"marketing phrase", low("这是营销邮件"), std::nullopt, true},
      {"negation wins", low("营销邮件", "不是营销"), std::nullopt, false},
      {"phrase across reason and summary", low("email offer", "pure marketing"), std::nullopt, true},
      {"phrase in capitals", low("s", "A MARKETING EMAIL"), std::nullopt, true},
  };
  for (const Case& c : table) {
    // A row without a mail passes null, so its verdict comes from the analysis alone.
    EXPECT_EQ(c.analysis.is_promotion(c.mail ? &*c.mail : nullptr), c.promotion) << c.name;
  }
}

TEST(MailVerdictTest, VerificationCode) {
  Analysis code = low();
  code.purpose = Purpose{"verification_code", "code", false};
  EXPECT_TRUE(is_verification_code_analysis(code, nullptr));
  // The subject announces an account notice, which outweighs the stated purpose although the body
  // mentions a code.
  const MailMessage notice{1, "Account activated", "", "", "your code"};
  EXPECT_FALSE(is_verification_code_analysis(code, &notice));

  // With no purpose set, this analysis needs the mail as support: it passes with a body that
  // contains the evidence and fails with no mail or a body of spaces.
  Analysis legacy = low("要求使用验证码登录", "r");
  legacy.category = "action";
  legacy.evidence = "您的验证码是 1234";
  const MailMessage mail{1, "登录", "", "", "您的验证码是 1234"};
  EXPECT_TRUE(is_verification_code_analysis(legacy, &mail));
  EXPECT_FALSE(is_verification_code_analysis(legacy, nullptr));
  const MailMessage blank{1, "登录", "", "", "  "};
  EXPECT_FALSE(is_verification_code_analysis(legacy, &blank));
}

}  // namespace
}  // namespace vurn::domain::mail_policy
