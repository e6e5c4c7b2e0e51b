/*
 * Covers the steps around extracting facts from one piece of a message: cutting off the sender
 * line, building the request and the system prompt, and checking the model's answer and the
 * finished brief. The checks return nothing on success and otherwise the Chinese text of the first
 * rule that was broken, so the tests compare exact messages. Offsets and quotes refer to the body
 * after the sender line has been removed, which is why most tests split the mail first. The answer
 * check may also rewrite the parsed value it is given.
 */
#include "integrations/content/chunk_facts.h"

#include "domain/content/links_and_addresses.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "integrations/content/content_language.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vurn::integrations::content {
namespace {

using domain::json::Value;
using domain::model::EventRecord;
using ::testing::HasSubstr;

// The id, the source and the default title reappear literally in expected results below, so
// changing them here breaks those strings.
EventRecord mail(std::string body, std::string title = "Invoice") {
  EventRecord e;
  e.id = "m1";
  e.source_kind = "mail";
  e.source = "Mailbox";
  e.title = std::move(title);
  e.body = std::move(body);
  return e;
}

TEST(SplitMailSenderTest, TheSenderLineIsCutOffAndCounted) {
  const EventRecord m = mail("发件人：Bob X\nHello there.");
  const SenderSplit split = split_mail_sender(m);
  EXPECT_EQ(split.sender, "Bob X");
  EXPECT_EQ(split.body, "Hello there.");
  EXPECT_EQ(split.offset, 18u);  // 12 bytes of prefix, 5 of sender, the line feed

  EventRecord note = m;
  note.source_kind = "notification";
  // Other kinds of event have no sender line to cut. The sender is then the event's source and the
  // offset stays 0, although the body begins with the same prefix.
  EXPECT_EQ(split_mail_sender(note).sender, "Mailbox");
  EXPECT_EQ(split_mail_sender(note).offset, 0u);
  // Without a line break there is nothing to separate sender from text, so the body stays whole,
  // prefix included.
  EXPECT_EQ(split_mail_sender(mail("发件人：nobody")).body, "发件人：nobody");  // no line break
}

TEST(ChunkRequestTest, BodyAvailability) {
  // A placeholder counts only at the very start of the body: a cut-off "[No readable" is still
  // recognised, while a single leading space turns the same words into real text.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[No readable text body. Attachments were not fetched.]", false},
      {"[Text body could not be decoded. Attachments were not fetched.]", false},
      {"", false},
      {"[No readable", false},
      {" [No readable text body.", true},
      {"Hi", true},
  };
  for (const auto& [body, available] : cases) EXPECT_EQ(body_available(body), available) << body;
}

TEST(ChunkRequestTest, UserMessageAndPromptFollowTheLanguage) {
  EventRecord m = mail("发件人：Bob\nPay 5 USD.");
  const auto split = split_mail_sender(m);
  // The ranges count from the start of the split body, so the ten bytes of "Pay 5 USD." are 0 to
  // 10 even though the sender line precedes them in the event.
  domain::content::TextChunk chunk{0, 10, 0, 10, "Pay 5 USD."};
  const std::set<std::string> links;
  const ChunkRequest request{m, chunk, split.body, split.sender, links, "en", "", false};
  // The whole text is compared, so key order matters as well; the keys come out alphabetically.
  // The event has no time set, which gives a null sent_at.
  EXPECT_EQ(domain::json::to_text(chunk_user_message(request)),
            R"({"body":"Pay 5 USD.","body_available":true,"context_range":[0,10],"event_id":"m1","kind":"mail",)"
            R"("range":[0,10],"sender":"Bob","sent_at":null,"subject":"Invoice"})");
  EXPECT_EQ(chunk_step_label("m1", chunk), "extracting:m1:0:10");

  const std::string english = chunk_system_prompt("en", style_line("concise"));
  EXPECT_TRUE(english.starts_with("Target language: English. Extract key facts."));
  EXPECT_THAT(english, HasSubstr("aim 500 characters"));
  EXPECT_TRUE(english.ends_with("infer no body facts. Style preference: CONCISE. Keep each spoken summary "
                                "ultra-brief (ideally 1 short sentence): core fact plus required action or deadline "
                                "only, zero filler."));
  // Only "en" selects English here; an empty or unlisted code falls back to Chinese with its
  // shorter target of 180 characters. The "Detailed" style adds nothing after the last base
  // sentence.
  for (std::string code : {"zh", "", "fr"}) {
    const std::string chinese = chunk_system_prompt(code, style_line("Detailed"));
    EXPECT_TRUE(chinese.starts_with("Target language: Chinese.")) << code;
    EXPECT_THAT(chinese, HasSubstr("aim 180 characters")) << code;
    EXPECT_TRUE(chinese.ends_with("infer no body facts.")) << code;
  }
}

TEST(ValidateFactAnswerTest, ChecksInOrderWithTheirTexts) {
  const EventRecord m = mail("发件人：Bob <bob@example.com>\n请在周五前付款 300 元，详见 https://pay.example.com/a 。");
  const auto split = split_mail_sender(m);
  const std::string fragment(split.body);
  const std::set<std::string> links = domain::content::extract_links_and_addresses(m.title + "\n" + m.body);
  const FactCheck check{fragment, "zh", m, links, false, split.sender};
  // The defaults form a passing answer, so a case can break one part and leave the others valid.
  // The header is raw JSON members without braces and must not be empty, because a comma follows
  // it.
  auto answer = [](std::string facts, std::string summary = "Bob 请求周五前付款 300 元",
                   std::string header = R"("sender":"Bob <bob@example.com>","title":"发票")") {
    return "{" + header + R"(,"facts":)" + facts + R"(,"summary":")" + summary + "\"}";
  };
  const std::string big_fact = R"({"quote":"付款","text":")" + std::string(1400, 'x') + R"(","kind":"k"})";
  std::string many_facts = "[";
  for (int i = 0; i < 21; ++i) many_facts += std::string(i ? "," : "") + R"({"quote":"付款","text":"t"})";
  many_facts += "]";
  std::string wide_facts = "[";
  // Twenty facts of 1,400 characters hold over 28,000 characters of text. That is one fact fewer
  // than in the list above, yet it gets the same budget message.
  for (int i = 0; i < 20; ++i) wide_facts += std::string(i ? "," : "") + big_fact;
  wide_facts += "]";
  // Order shows in the first two rows, which also lack a header: the blank summary is reported
  // first, then the missing facts, and the header is not reached. The quote 发票 fails because it
  // stands in the title and not in the fragment. Links are compared with their letter case, so
  // PAY.example.com is a different link, and a translated sender that loses its address counts as
  // a changed one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"facts":[],"summary":"  "})", "内容摘要超出安全预算，已保留详细步骤"},
      {R"({"summary":"Bob 请求付款"})", "事实提取格式无效"},
      {answer(R"({"a":1})"), "事实提取格式无效"},
      {answer(many_facts), "事实提取超过片段预算"},
      {answer(wide_facts), "事实提取超过片段预算"},
      {answer(R"([{"quote":"发票","text":"t"}])"), "提取事实缺少可追溯原文位置"},
      {answer(R"([{"quote":"付款","text":"  "}])"), "提取事实缺少可追溯原文位置"},
      {answer(R"(["付款"])"), "提取事实缺少可追溯原文位置"},
      {answer("[]", "Bob asks for payment"), "简报语言与目标语言不一致，原文已保留"},
      {answer("[]", "付款见 https://PAY.example.com/a"), "简报中的链接或邮箱与原文不符"},
      {answer(R"([{"quote":"付款","text":"见 https://evil.example.com"}])"), "事实中的链接或邮箱与原文不符"},
      {answer("[]", "Bob 请求付款", R"("sender":"","title":"发票")"), "邮件译文缺少标题、发件人或正文"},
      {answer("[]", "Bob 请求付款", R"("sender":"Bob","title":"发票")"), "邮件译文修改了链接或邮箱地址"},
  };
  for (const auto& [text, message] : cases) {
    // Parsed anew for each case, because the check takes a value it can modify.
    Value v = *domain::json::parse(text);
    EXPECT_EQ(validate_fact_answer(v, check), std::optional<std::string>(message)) << text.substr(0, 120);
  }

  // Empty facts pass; a quote off only in whitespace is stored as the
  // fragment's own text; the header is not looked at after the first chunk.
  Value ok = *domain::json::parse(answer(R"([{"quote":"请在周五前付款  300\n元","text":"付款","kind":"deadline"}])"));
  EXPECT_EQ(validate_fact_answer(ok, check), std::nullopt);
  EXPECT_EQ(ok.find("facts")->as_array()[0].find("quote")->as_string(), "请在周五前付款 300 元");
  Value headless = *domain::json::parse(answer("[]", "Bob 请求付款", R"("other":1)"));
  const FactCheck later{fragment, "zh", m, links, true, split.sender};
  EXPECT_EQ(validate_fact_answer(headless, later), std::nullopt);
  // The same answer without a title and sender is refused when the flag says the header still has
  // to be checked.
  EXPECT_NE(validate_fact_answer(headless, check), std::nullopt);
}

TEST(CheckBriefTest, LanguageLinksAndCodes) {
  EventRecord sms;
  sms.id = "s1";
  sms.source_kind = "sms";
  sms.title = "短信";
  sms.body = "您的验证码是 482913，5分钟内有效。";
  const std::vector<EventRecord> events{sms};
  // Saying that a code has arrived is allowed; repeating its digits, as in the next check, is not.
  EXPECT_EQ(check_brief("验证码短信已到达", "zh", events), std::nullopt);
  EXPECT_EQ(check_brief("验证码为 482913", "zh", events),
            std::optional<std::string>("摘要包含验证码，未播报；请重试整理"));
  EXPECT_EQ(check_brief("中文摘要 a", "en", events), std::nullopt);  // one Latin letter is enough
  EXPECT_EQ(check_brief("中文摘要", "en", events), std::optional<std::string>("简报语言与目标语言不一致，原文已保留"));
  EventRecord note = sms;
  note.source_kind = "notification";
  // The same digits pass when the event is a notification, so the refusal depends on the kind of
  // source and not on the text alone.
  EXPECT_EQ(check_brief("验证码为 482913", "zh", std::vector<EventRecord>{note}), std::nullopt);
}

}  // namespace
}  // namespace vurn::integrations::content
