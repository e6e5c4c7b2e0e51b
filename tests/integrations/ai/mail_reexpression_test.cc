/*
 * Checks, without a network, how a chat answer that re-expresses a mail is read and what text and
 * prompt are sent to ask for one. Answers are built from the inside out: prose makes the JSON text
 * a model would write, and answer_with places it in the first choice of a chat reply. The first
 * test compares the refusal texts, and the second parses the user text back as JSON to see which
 * mail parts serve as evidence.
 */
#include "integrations/ai/mail_reexpression.h"

#include <gtest/gtest.h>

#include <string>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::integrations {
namespace {

namespace json = domain::json;
using domain::model::Analysis;
using domain::model::MailMessage;

MailMessage mail_of(std::string subject, std::string body) {
  return MailMessage{1, std::move(subject), "Carol <carol@example.com>", "Sat, 26 Dec 2026 09:30:00 +0800",
                     std::move(body)};
}

// A chat answer whose first choice carries `content`.
json::Value answer_with(const std::string& content, const std::string& finish = "stop") {
  json::Object message;
  message["content"] = content;
  json::Object choice;
  choice["finish_reason"] = finish;
  choice["message"] = json::Value(std::move(message));
  json::Object answer;
  answer["choices"] = json::Array{json::Value(std::move(choice))};
  return json::Value(std::move(answer));
}

// Returns serialized text, not a JSON value, since a chat reply carries the model's object as a
// string in content. The default title holds no address, so rows that keep it can't trip the
// address check.
std::string prose(const std::string& summary, const std::string& reason,
                  const std::string& title = "Weekly meeting moved") {
  json::Object presentation;
  presentation["title"] = title;
  presentation["sender"] = "Carol <carol@example.com>";
  presentation["body"] = "";
  json::Object p;
  p["summary"] = summary;
  p["reason"] = reason;
  p["presentation"] = json::Value(std::move(presentation));
  return json::to_text(json::Value(std::move(p)));
}

// 字 is one character but three bytes in UTF-8, so repeated(800) is 2400 bytes long; its acceptance
// as a reason shows that the limit counts characters.
std::string repeated(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "字";
  return text;
}

TEST(MailReexpressionTest, AnswerChecksInOrder) {
  const MailMessage mail = mail_of("周会改期", "周会改到周四，登录验证码 482913 请勿外传。");
  const std::string ok = prose("The meeting moved to Thursday.", "A schedule change.");
  struct Case {
    const char* name;
    json::Value answer;
    std::string expected;  // empty: accepted
  };
  // Apart from the empty object, a refused row spoils one part of a usable answer, so the text
  // returned tells which check fired. Both limits are inclusive: 1200 characters for the summary
  // and 800 for the reason.
  const Case cases[] = {
      {"no choice", json::Value(json::Object{}), kReexpressNoResultText},
      {"cut by length", answer_with(ok, "length"), kReexpressIncompleteText},
      {"content filter", answer_with(ok, "content_filter"), kReexpressIncompleteText},
      {"plain answer", answer_with(ok), ""},
      {"fenced answer", answer_with("```json\n" + ok + "\n```"), ""},
      {"text after the object", answer_with(ok + " done"), kReexpressFormatText},
      {"blank reason", answer_with(prose("The meeting moved.", "  ")), kReexpressContentText},
      {"800 and 1200 characters", answer_with(prose(repeated(1200), repeated(800))), ""},
      {"a reason one longer", answer_with(prose("ok", repeated(801))), kReexpressTooLongText},
      {"a summary one longer", answer_with(prose(repeated(1201), "ok")), kReexpressTooLongText},
      {"the mail's code in the summary", answer_with(prose("The code is 482913.", "ok")),
       "摘要包含验证码，未播报；请重试整理"},
      {"a changed address", answer_with(prose("ok", "ok", "Mail dave@example.com")), "邮件译文修改了链接或邮箱地址"},
  };
  for (const Case& c : cases) {
    auto read = read_reexpression_answer(c.answer, mail);
    if (c.expected.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error().message();
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().message(), c.expected) << c.name;
    }
  }
  // The choice and its finish reason "stop" stay in place and just the message is emptied, so the
  // reader gets as far as looking for the text.
  auto no_text = answer_with(ok);
  no_text.as_object()["choices"].as_array()[0].as_object()["message"] = json::Value(json::Object{});
  EXPECT_EQ(read_reexpression_answer(no_text, mail).error().message(), kReexpressNoTextText);
}

TEST(MailReexpressionTest, EvidenceFollowsTheStoredBasis) {
  const MailMessage mail = mail_of("周会改期", "周会改到周四。");
  Analysis stored;
  // With basis "headers" the evidence is two labelled lines, subject and sender, and the date and
  // body stay out. With "body", further down, all four parts follow one another without labels.
  stored.basis = "headers";
  stored.category = "important";
  auto headers = json::parse(mail_reexpression_text(mail, stored));
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->find("original_evidence")->as_string(), "Subject: 周会改期\nSender: Carol <carol@example.com>");
  EXPECT_TRUE(headers->find("headers_only")->as_bool());
  EXPECT_EQ(headers->find("classification")->find("category")->as_string(), "important");

  stored.basis = "body";
  auto body = json::parse(mail_reexpression_text(mail, stored));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("original_evidence")->as_string(),
            "周会改期\nCarol <carol@example.com>\nSat, 26 Dec 2026 09:30:00 +0800\n周会改到周四。");
  EXPECT_FALSE(body->find("headers_only")->as_bool());

  const std::string en = mail_reexpression_prompt("en");
  EXPECT_NE(en.find("The output language is English"), std::string::npos);
  EXPECT_NE(en.find("  Translate ALL presentation prose"), std::string::npos);
  EXPECT_TRUE(en.ends_with("Do not open links or use tools."));
  EXPECT_NE(mail_reexpression_prompt("zh").find("The output language is Chinese"), std::string::npos);
}

}  // namespace
}  // namespace vurn::integrations
