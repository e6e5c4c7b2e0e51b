/*
 * Follows one SMS through classification: building the prompt and user object, checking the
 * exclusion verdict, validating the analysis, and deciding whether a code or a spoken notice
 * results. The first tests call these steps directly with literal answers. The SmsClassifyTest
 * cases then run the whole job against a loopback chat server, where the number of requests shows
 * whether the model was asked again. Times are passed in as milliseconds, counted from the fixed
 * kReceived.
 */
#include "integrations/ai/sms_classification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/content/utf8_text.h"
#include "runtime/runtime_fixture.h"
#include "support/chat_service.h"
#include "support/loopback_http.h"

namespace vurn::integrations {
namespace {

namespace json = domain::json;
using domain::sms_policy::SmsMessage;

constexpr std::int64_t kReceived = 1798761600000;  // 2027-01-01T00:00:00Z

// The defaults give a numeric sender and a fixed receipt time, which the user object and the
// notice sentences below repeat literally.
SmsMessage sms(std::string text, std::string sender = "95555") {
  return SmsMessage{"guid-1", std::move(sender), std::move(text), "SMS", kReceived};
}

// These are the members of an answer without the outer braces, so a test can close the object at
// once or append another member, such as exclusion, first.
const std::string kAccount =
    R"("category":"important","summary":"账户已冻结。","reason":"账户状态变更。","evidence":"您的账户已冻结",)"
    R"("purpose":{"kind":"account","evidence":"您的账户已冻结","substantive_notice":true})";

TEST(SmsClassificationTest, PromptAndUserObject) {
  const std::string zh = sms_classification_prompt("zh");
  EXPECT_TRUE(zh.starts_with("Classify ONE newly received carrier service SMS/RCS, never a chat history."));
  EXPECT_NE(zh.find("Also return exclusion {exclude:boolean"), std::string::npos);
  EXPECT_NE(zh.find("The output language is Chinese"), std::string::npos);
  EXPECT_NE(sms_classification_prompt("en").find("The output language is English"), std::string::npos);
  // The members come out in alphabetical order, while the topics keep the order the caller gave.
  // The message's guid isn't part of the text.
  EXPECT_EQ(sms_classification_text(sms("【银行】余额"), {"活动推广", "银行"}),
            R"({"body":"【银行】余额","ignored_topics":["活动推广","银行"],"received_at":1798761600000,)"
            R"("sender_unverified":"95555","service":"SMS"})");
  // Having no topics is written as an empty array; the member isn't dropped.
  EXPECT_EQ(sms_classification_text(sms("x"), {}).find(R"("ignored_topics":[])") != std::string::npos, true);
}

TEST(SmsClassificationTest, TheMessageAsAMail) {
  // The sender of 70 digits is cut to 60 characters, and the bracketed signature found in the text
  // is added after a space. The 5 ms past the full second appear as .005 in the date, which is
  // given in UTC.
  auto mail = sms_as_mail(SmsMessage{"g", std::string(70, '1'), "【顺丰】快件", "SMS", kReceived + 5});
  EXPECT_EQ(mail.subject, "短信");
  EXPECT_EQ(mail.from, std::string(60, '1') + " 【顺丰】");
  EXPECT_EQ(mail.date, "2027-01-01T00:00:00.005+00:00");
  EXPECT_EQ(mail.uid, 0u);
  EXPECT_EQ(sms_as_mail(sms("x")).date, "2027-01-01T00:00:00+00:00");
  EXPECT_EQ(sms_as_mail(SmsMessage{"g", "s", "x", "SMS", 253402300800000}).date, "");  // year 10000
}

TEST(SmsExclusionCheckTest, Cases) {
  // Both 八折 and 限时八折 occur in this text but 满减 doesn't, so evidence can be matched or missed at
  // will.
  const SmsMessage message = sms("新品限时八折，欢迎选购");
  struct Case {
    std::vector<std::string> topics;
    std::string answer;
    std::optional<bool> excluded;  // none: `error`
    std::string error;
  };
  const std::vector<std::string> promo = {"活动推广"};
  // Without topics nothing can be excluded, and even "not json" yields false. With topics the
  // verdict must be consistent: a kept message may name no topic, and an excluded one needs a
  // topic from the list and evidence found in the message. The topic comparison is case-sensitive,
  // so "promo" fails against "Promo" although its evidence 八折 does occur. A code fence around the
  // object is accepted.
  const Case cases[] = {
      {{}, R"({"category":"low"})", false, ""},
      {{}, "not json", false, ""},
      {promo, R"({"category":"low"})", std::nullopt, kSmsExclusionMissingText},
      {promo, "not json", std::nullopt, kSmsExclusionFormatText},
      {promo, R"({"exclusion":true})", std::nullopt, kSmsExclusionNoResultText},
      {promo, R"({"exclusion":{"exclude":"yes"}})", std::nullopt, kSmsExclusionNoResultText},
      {promo, R"({"exclusion":{"exclude":false,"topic":null,"evidence":null}})", false, ""},
      {promo, R"({"exclusion":{"exclude":false}})", false, ""},
      {promo, R"({"exclusion":{"exclude":false,"topic":"活动推广","evidence":null}})", std::nullopt,
       kSmsKeptIncompleteText},
      {promo, R"({"exclusion":{"exclude":true,"topic":null,"evidence":"八折"}})", std::nullopt, kSmsNoTopicText},
      {promo, R"({"exclusion":{"exclude":true,"topic":"活动推广","evidence":"  "}})", std::nullopt,
       kSmsNoExclusionEvidenceText},
      {promo, R"({"exclusion":{"exclude":true,"topic":"活动推广","evidence":"满减"}})", std::nullopt,
       kSmsExclusionMismatchText},
      {{"Promo"}, R"({"exclusion":{"exclude":true,"topic":"promo","evidence":"八折"}})", std::nullopt,
       kSmsExclusionMismatchText},
      {promo, "```json\n{\"exclusion\":{\"exclude\":true,\"topic\":\"活动推广\",\"evidence\":\"限时八折\"}}\n```", true,
       ""},
  };
  for (const Case& c : cases) {
    auto got = check_sms_exclusion(c.answer, message, c.topics);
    if (c.excluded) {
      ASSERT_TRUE(got) << c.answer << ": " << got.error().message();
      EXPECT_EQ(*got, *c.excluded) << c.answer;
    } else {
      ASSERT_FALSE(got) << c.answer;
      EXPECT_EQ(got.error().message(), c.error) << c.answer;
    }
  }
}

TEST(SmsClassificationCheckTest, EvidenceMustStandInTheBody) {
  const SmsMessage message = sms("您的账户已冻结，请联系客服。");
  struct Case {
    std::string answer;
    std::string error;  // empty: accepted
  };
  // The exclusion member may be present or absent here, since its verdict is judged by
  // check_sms_exclusion. An unknown member such as confidence is refused, with a different text
  // from the one for an answer that isn't JSON. The last row has valid evidence but no purpose,
  // and gets the same error as evidence missing from the body.
  const Case cases[] = {
      {"{" + kAccount + R"(,"exclusion":{"exclude":false,"topic":null,"evidence":null}})", ""},
      {"{" + kAccount + "}", ""},
      {"not json", kSmsFormatText},
      {"{" + kAccount + R"(,"confidence":1})", kAnswerFormatText},
      // The sender stands in the mail text, not in the body.
      {R"({"category":"important","summary":"s","reason":"r","evidence":"95555",)"
       R"("purpose":{"kind":"account","evidence":"您的账户已冻结","substantive_notice":true}})",
       kSmsNoBodyEvidenceText},
      {R"({"category":"important","summary":"s","reason":"r","evidence":"您的账户已冻结"})", kSmsNoBodyEvidenceText},
  };
  for (const Case& c : cases) {
    auto got = validate_sms_classification(c.answer, message);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.answer << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.answer;
      EXPECT_EQ(got.error().message(), c.error) << c.answer;
    }
  }
}

domain::model::Analysis analysis_of(const std::string& answer, const SmsMessage& message) {
  auto got = validate_sms_classification(answer, message);
  // ASSERT_TRUE would not compile here, because it returns without a value and this function has
  // one to return. After a failure the caller goes on with a default Analysis.
  EXPECT_TRUE(got) << answer << ": " << (got ? "" : got.error().message());
  return got.value_or(domain::model::Analysis{});
}

TEST(SmsNoticeDecisionTest, CodeNoticeOrNothing) {
  const SmsMessage code_sms = sms("【银行】您的验证码是 482913，5分钟内有效。");
  const std::string code_answer =
      R"({"category":"low","summary":"验证码。","reason":"验证。","evidence":"验证码",)"
      R"("purpose":{"kind":"verification_code","evidence":"验证码","substantive_notice":false},)"
      R"("verification":{"code":"482913","evidence":"您的验证码是 482913","expires_at":null,)"
      R"("valid_for_seconds":null,"expiry_evidence":null,"expired":false}})";
  const auto code = analysis_of(code_answer, code_sms);
  // One second after receipt the code is still fresh. A code and a spoken notice exclude each
  // other here: the code is handed over and notice stays empty.
  auto fresh = sms_notice_decision(code_sms, code, kReceived + 1000);
  ASSERT_TRUE(fresh.code);
  EXPECT_EQ(fresh.code->code, "482913");
  EXPECT_FALSE(fresh.notice);
  // Six minutes after receipt is past the five minutes stated in the message, so the code is
  // withheld, although the answer says expired is false and gives no validity. No notice takes its
  // place.
  auto old = sms_notice_decision(code_sms, code, kReceived + 6 * 60 * 1000);
  EXPECT_FALSE(old.code);
  EXPECT_FALSE(old.notice);

  const SmsMessage account = sms("您的账户已冻结，请联系客服。");
  // From here on, one accepted analysis is the baseline, and each later case takes a new copy and
  // changes it, so the missing notice can be put down to that change.
  auto notice = sms_notice_decision(account, analysis_of("{" + kAccount + "}", account), kReceived);
  ASSERT_TRUE(notice.notice);
  EXPECT_EQ(*notice.notice, "你收到一条发送号码为95555的短信，里面说：账户已冻结。");
  auto code_summary = analysis_of("{" + kAccount + "}", account);
  // A summary that mentions 验证码 (verification code) silences the notice, even though category and
  // purpose would still allow it.
  code_summary.summary = "账户已冻结，验证码另发。";
  EXPECT_FALSE(sms_notice_decision(account, code_summary, kReceived).notice);
  auto promotion = analysis_of("{" + kAccount + "}", account);
  promotion.purpose->kind = "promotion";
  EXPECT_FALSE(sms_notice_decision(account, promotion, kReceived).notice);
  auto low = analysis_of("{" + kAccount + "}", account);
  low.category = "low";
  EXPECT_FALSE(sms_notice_decision(account, low, kReceived).notice);
  auto english = analysis_of("{" + kAccount + "}", account);
  // The analysis's output language picks the sentence, and the form of the sender picks its
  // wording: SHOP is called a sender ID, while 95555 was called a sending number.
  english.output_language = "en";
  english.summary = "The account is frozen.";
  EXPECT_EQ(sms_notice_decision(sms("您的账户已冻结，请联系客服。", "SHOP"), english, kReceived).notice,
            std::optional<std::string>("A text message with sender ID SHOP says: The account is frozen."));
}

// GoogleTest builds a new fixture for each test, so the loopback server starts with no scripted
// answers and no recorded requests. The classify helper runs the job to its end and returns the
// outcome, which lets tests inspect the requests afterwards.
class SmsClassifyTest : public runtime::testing::RuntimeTest {
 protected:
  domain::model::SummaryServiceConfig service() {
    domain::model::SummaryServiceConfig config;
    config.summary.base_url = chat_.base_url() + "/v1";
    config.summary.model = "gpt-4.1";
    config.summary.context_tokens = 16384;
    config.api_key = "sk-test";
    return config;
  }
  SmsClassificationOutcome classify(const SmsMessage& message, std::vector<std::string> topics,
                                    std::string language = "zh") {
    return run(classify_sms_job(message, std::move(topics), std::move(language), service()));
  }
  test::LoopbackHttpServer chat_;
};

TEST_F(SmsClassifyTest, AnIncompleteAnswerIsAskedOnceMore) {
  const SmsMessage message = sms("您的账户已冻结，请联系客服。");
  // The first reply has a complete body but the finish reason "length", so it is the reason that
  // makes it unusable. The second reply has the same content and is accepted, which makes two
  // requests.
  chat_.add(test::chat_reply(json::parse("{" + kAccount + "}").value(), "length"));
  chat_.add(test::chat_reply(json::parse("{" + kAccount + "}").value()));
  auto got = classify(message, {});
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_TRUE(got->analysis);
  EXPECT_EQ(got->analysis->summary, "账户已冻结。");
  EXPECT_EQ(got->analysis->output_language, "zh");
  ASSERT_EQ(chat_.requests().size(), 2u);
  auto request = test::read_chat_request(chat_.requests()[0]);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->well_formed);
  EXPECT_EQ(request->system, sms_classification_prompt("zh"));
  EXPECT_EQ(json::to_text(request->user), sms_classification_text(message, {}));
  EXPECT_EQ(request->authorization, "Bearer sk-test");

  // Two incomplete replies in a row end the job: the total rises from 2 to 4, so there is no third
  // attempt. The answer_unusable flag marks this failure as lying in the answer.
  chat_.add(test::chat_reply(json::parse("{" + kAccount + "}").value(), "content_filter"));
  chat_.add(test::chat_reply(json::parse("{" + kAccount + "}").value(), "tool_calls"));
  auto twice = classify(message, {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, kSmsIncompleteText);
  EXPECT_TRUE(twice.error().answer_unusable);
  EXPECT_EQ(chat_.requests().size(), 4u);
}

TEST_F(SmsClassifyTest, NoChoiceIsNotAskedAgain) {
  // A reply with an empty choices list fails at once. Unlike a cut-off answer it isn't retried,
  // and answer_unusable stays false.
  chat_.add(test::ScriptedAnswer::of(200, R"({"choices":[]})"));
  auto got = classify(sms("您的账户已冻结，请联系客服。"), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, kNoChoiceText);
  EXPECT_FALSE(got.error().answer_unusable);
  EXPECT_EQ(chat_.requests().size(), 1u);
}

TEST_F(SmsClassifyTest, AnExcludedMessageNeedsNoValidAnalysis) {
  // This answer has no purpose, which validate_sms_classification would refuse. The exclusion
  // verdict is read first and ends the job successfully, with an empty analysis standing for
  // "excluded".
  chat_.add(test::chat_reply(json::parse(
      R"({"category":"bogus","exclusion":{"exclude":true,"topic":"活动推广","evidence":"限时八折"}})").value()));
  auto got = classify(sms("新品限时八折，欢迎选购"), {"活动推广"});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_FALSE(got->analysis);
}

TEST_F(SmsClassifyTest, EnglishCodeMessagesGetTheFixedTexts) {
  const std::string answer =
      R"({"category":"low","summary":"验证码。","reason":"验证。","evidence":"验证码",)"
      R"("purpose":{"kind":"verification_code","evidence":"验证码","substantive_notice":false},)"
      R"("verification":{"code":"482913","evidence":"您的验证码是 482913","expires_at":null,)"
      R"("valid_for_seconds":null,"expiry_evidence":null,"expired":false}})";
  // The model answers in Chinese although English was asked for. For a verification code its
  // summary and reason are replaced by fixed English texts, so its own wording doesn't reach the
  // result.
  chat_.add(test::chat_reply(json::parse(answer).value()));
  auto got = classify(sms("【银行】您的验证码是 482913，5分钟内有效。"), {}, "en");
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_TRUE(got->analysis);
  EXPECT_EQ(got->analysis->summary, kCodeSummaryEn);
  EXPECT_EQ(got->analysis->reason, kCodeReasonEn);
  EXPECT_EQ(got->analysis->output_language, "en");
}

}  // namespace
}  // namespace vurn::integrations
