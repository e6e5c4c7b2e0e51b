/*
 * Checks how a model's answer about a mail is validated against the mail itself, and when a code
 * found in a mail may raise a live alert. The helpers build a mail and a code candidate, and the
 * tests vary one aspect at a time. Quotes in an answer are compared with the mail's text, so the
 * Chinese strings in mail and answer must stay in step. No network or model is involved: answers
 * are literals, and the current time is passed in as a number.
 */
#include "integrations/ai/mail_classification.h"

#include "integrations/ai/live_mail_classification.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::integrations {
namespace {

using domain::model::CodeCandidate;
using domain::model::MailMessage;

// The date is 01:30 UTC written with a +0800 offset, the same instant as the one used by the
// freshness test below.
MailMessage mail_with(std::string subject, std::string body) {
  return MailMessage{1, std::move(subject), "Carol <carol@example.com>", "Sat, 26 Dec 2026 09:30:00 +0800",
                     std::move(body)};
}

CodeCandidate candidate_of(std::string code, std::string evidence) {
  CodeCandidate candidate;
  candidate.code = std::move(code);
  candidate.evidence = std::move(evidence);
  return candidate;
}

// A bare key and value without outer braces, to be joined with other fields inside one object.
const std::string kPresentation = R"("presentation":{"title":"周会","sender":"Carol <carol@example.com>","body":""})";

TEST(MailClassificationTest, PromptPiecesAndLanguageLine) {
  const std::string zh = mail_classification_prompt(false, "zh");
  EXPECT_TRUE(zh.starts_with("Classify one historical email."));
  EXPECT_NE(zh.find("The output language is Chinese"), std::string::npos);
  EXPECT_NE(zh.find("signature.  Translate ALL presentation prose"), std::string::npos);
  EXPECT_TRUE(zh.ends_with("must not be performed here."));
  // Only the exact lower-case en selects English; another case, a regional tag or an empty string
  // falls back to the Chinese prompt.
  for (const char* other : {"EN", "en-US", ""}) {
    EXPECT_EQ(mail_classification_prompt(false, other), zh) << other;
  }
  EXPECT_NE(mail_classification_prompt(false, "en").find("The output language is English"), std::string::npos);
  EXPECT_TRUE(mail_classification_prompt(true, "zh").starts_with("Classify an historical email using ONLY"));
  // With the flag set the text stops after the sender, so the body is not sent, in keeping with
  // the prompt that allows only limited input.
  EXPECT_EQ(mail_classification_text(mail_with("s", "b"), true), "Subject: s\nSender: Carol <carol@example.com>");
}

// The base answer passes even without a presentation. An unknown field such as confidence makes
// the format invalid. The category urgent is refused though its quote is in the mail, and a valid
// category is refused when its quote is not. Deadline and purpose have error texts of their own.
TEST(MailClassificationTest, AnswerChecks) {
  const MailMessage mail = mail_with("周会", "周会改到周四下午三点。");
  struct Case {
    std::string answer;
    std::string error;  // empty: accepted
  };
  const std::string base = R"("category":"important","summary":"周会改期。","reason":"通知。","evidence":"周会改到周四")";
  const Case cases[] = {
      {"{" + base + "," + kPresentation + "}", ""},
      {"```json\n{" + base + "}\n```", ""},
      {"```JSON\n{" + base + "}\n```", kAnswerFormatText},
      {"{" + base + R"(,"confidence":1})", kAnswerFormatText},
      {R"({"category":"urgent","summary":"s","reason":"r","evidence":"周会"})", kEvidenceText},
      {R"({"category":"low","summary":"s","reason":"r","evidence":"不在邮件里"})", kEvidenceText},
      {"{" + base + R"(,"deadline":"Sat, 26 Dec"})", kDeadlineText},
      {"{" + base + R"(,"purpose":{"kind":"other","evidence":"没有","substantive_notice":false}})", kPurposeText},
      {"{" + base + R"(,"purpose":{"kind":"spam","evidence":"周会","substantive_notice":false}})", kPurposeText},
  };
  for (const Case& c : cases) {
    auto got = validate_classification(c.answer, mail);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.answer << ": " << (got ? "" : got.error().message());
    } else {
      ASSERT_FALSE(got.has_value()) << c.answer;
      EXPECT_EQ(got.error().message(), c.error) << c.answer;
    }
  }
}

// An accepted promotion is stored as low. The answer claims no substantive notice, but the mail's
// own text has the last word: adding Payment Failed to the body makes the same answer fail.
TEST(MailClassificationTest, PromotionCategoryOnlyWithoutSubstantiveNotice) {
  const std::string answer =
      R"({"category":"promotion","summary":"促销。","reason":"广告。","evidence":"五折","purpose":{"kind":"promotion","evidence":"五折","substantive_notice":false}})";
  auto plain = validate_classification(answer, mail_with("大促", "全场五折。"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->category, "low");
  auto failed = validate_classification(answer, mail_with("大促", "全场五折。Payment Failed"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), kEvidenceText);
}

// The quotes x and y do not occur in the mail, yet the answer passes: for a pure code mail the
// summary and both quotes are replaced by fixed texts, the category becomes low and the deadline
// is dropped. The code survives only in the verification field.
TEST(MailClassificationTest, CodeMailGetsTheFixedTextsAndAnAmbiguousCodeIsDropped) {
  const std::string answer =
      R"({"category":"action","summary":"验证码 482913。","reason":"r","evidence":"x","deadline":"5 分钟",)"
      R"("purpose":{"kind":"verification_code","evidence":"y","substantive_notice":false},)"
      R"("verification":{"code":"482913","evidence":"您的验证码是 482913"}})";
  auto code = validate_classification(answer, mail_with("登录", "您的验证码是 482913，5 分钟内有效"));
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(code->category, "low");
  EXPECT_EQ(code->summary, "验证码通知，不作为普通待办事项。");
  EXPECT_EQ(code->evidence, "验证码");
  EXPECT_EQ(code->purpose->evidence, "验证码");
  EXPECT_FALSE(code->deadline);
  ASSERT_TRUE(code->verification);

  // Here the purpose's quote reports a stopped account and is found in the mail, so the kind turns
  // from verification_code to account and the notice counts as substantive.
  const std::string stopped =
      R"({"category":"action","summary":"账户停用，验证码 482913。","reason":"r","evidence":"账户已停用",)"
      R"("purpose":{"kind":"verification_code","evidence":"账户已停用","substantive_notice":false},)"
      R"("verification":{"code":"482913","evidence":"您的验证码是 482913"}})";
  auto account = validate_classification(stopped, mail_with("登录", "您的验证码是 482913，账户已停用"));
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->purpose->kind, "account");
  EXPECT_TRUE(account->purpose->substantive_notice);
  EXPECT_TRUE(account->verification);
  // The model's summary is kept, but the digits are replaced by the word for a code, which
  // therefore appears twice.
  EXPECT_EQ(account->summary, "账户停用，验证码 验证码。");
}

TEST(MailClassificationTest, CodeCandidateRules) {
  const MailMessage mail = mail_with("登录", "您的验证码是 482913，5 分钟内有效");
  struct Case {
    std::string code;
    std::string evidence;
    bool accepted;
  };
  // Against the accepted first row, each refused row changes either the code or its quote.
  const Case cases[] = {
      {"482913", "您的验证码是 482913", true},
      {"VERIFY", "您的验证码是 482913", false},
      {"abc", "您的验证码是 482913", false},
      {"12345678901", "您的验证码是 482913", false},
      {"48-913", "您的验证码是 482913", false},
      {"482913", std::string(401, 'x'), false},
      {"482913", "不在邮件里", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_code_candidate(mail, candidate_of(c.code, c.evidence)), c.accepted) << c.code;
  }
  // The candidate that passed above is refused once the mail offers a second code, since it is no
  // longer clear which one is meant.
  const MailMessage two = mail_with("登录", "您的验证码是 482913，备用验证码是 551234");
  EXPECT_FALSE(check_code_candidate(two, candidate_of("482913", "您的验证码是 482913")));
}

TEST(LiveCodeAlertTest, FreshnessAndValidity) {
  const std::int64_t sent = 1798248600000;  // 2026-12-26T01:30:00Z, the mail's date
  // Carries no period, so the expiry comes from the mail's text or from the default of 300 seconds
  // after sending.
  const CodeCandidate candidate = candidate_of("482913", "您的验证码是 482913");
  // The alert for a mail dated `age_s` seconds before now.
  auto aged = [&](std::int64_t age_s, std::string subject = "登录", std::string body = "您的验证码是 482913",
                  const CodeCandidate* given = nullptr) {
    MailMessage mail = mail_with(std::move(subject), std::move(body));
    mail.date = "2026-12-26T01:30:00Z";
    // Now is derived from the age, so a negative age means a mail dated in the future: 59 seconds
    // ahead is tolerated, 61 is not.
    return live_code_alert(mail, given ? *given : candidate, sent + age_s * 1000);
  };
  ASSERT_TRUE(aged(299));
  EXPECT_EQ(aged(299)->expires_at, sent + 300000);
  EXPECT_FALSE(aged(301));
  EXPECT_TRUE(aged(-59));
  EXPECT_FALSE(aged(-61));
  EXPECT_FALSE(aged(300)) << "an expiry equal to now";
  for (const char* subject : {"Re: 登录", "FWD: 登录", "回复：登录"}) EXPECT_FALSE(aged(0, subject)) << subject;
  EXPECT_FALSE(aged(0, "登录", "您的验证码是 482913\n---- Forwarded Message ----"));
  EXPECT_FALSE(aged(0, "登录", "您的验证码是 482913\n验证码已过期"));
  // A conditional sentence about an expired code does not say that this one has expired, so the
  // alert stays.
  EXPECT_TRUE(aged(0, "登录", "您的验证码是 482913\n如果验证码已过期请重发"));
  // A validity period without a number cannot be computed, and no default is put in its place.
  EXPECT_FALSE(aged(0, "登录", "您的验证码是 482913\n有效时间若干分钟"));
  auto two_minutes = aged(10, "登录", "您的验证码是 482913，2 分钟内有效");
  ASSERT_TRUE(two_minutes);
  EXPECT_EQ(two_minutes->expires_at, sent + 120000);
  auto ten_minutes = aged(10, "登录", "您的验证码是 482913，10 分钟内有效");
  ASSERT_TRUE(ten_minutes);
  // The ten minutes stated are 600 seconds, cut to the limit of 300; the two minutes above stay at
  // 120, since a shorter period is respected.
  EXPECT_EQ(ten_minutes->expires_at, sent + 300000);
  CodeCandidate without_evidence = candidate;
  // The period agrees with the mail's two minutes, but the candidate brings no quote to support
  // it, so the alert is refused.
  without_evidence.valid_for_seconds = 120;
  EXPECT_FALSE(aged(0, "登录", "您的验证码是 482913，2 分钟内有效", &without_evidence));
  MailMessage rfc2822 = mail_with("登录", "您的验证码是 482913");
  // The offset has to be applied: 09:30 taken as UTC would lie eight hours ahead of now and be
  // refused as a future date.
  rfc2822.date = "Sat, 26 Dec 2026 09:30:00 +0800";
  EXPECT_TRUE(live_code_alert(rfc2822, candidate, sent));
}

}  // namespace
}  // namespace vurn::integrations
