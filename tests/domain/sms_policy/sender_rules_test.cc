#include "domain/sms_policy/sender_rules.h"

#include <gtest/gtest.h>

#include "domain/content/utf8_text.h"

namespace vurn::domain::sms_policy {
namespace {

model::Source source_with(json::Value keywords) {
  model::Source source;
  source.kind = "sms";
  source.config = json::Value(json::Object{{"exclude_keywords", std::move(keywords)}});
  return source;
}

SmsMessage message(std::string sender, std::string text, std::string service = "SMS") {
  return SmsMessage{"guid", std::move(sender), std::move(text), std::move(service), 0};
}

TEST(SmsExcludeKeywordsTest, KeepsTrimmedTextsOnly) {
  const auto source = source_with(json::Value(json::Array{json::Value("  银行 "), json::Value(""), json::Value(7),
                                                          json::Value("   "), json::Value("Bank")}));
  EXPECT_EQ(sms_exclude_keywords(source), (std::vector<std::string>{"银行", "Bank"}));
  model::Source plain;
  plain.config = json::Value(json::Object{{"exclude_keywords", json::Value("bank")}});
  EXPECT_TRUE(sms_exclude_keywords(plain).empty());
  plain.config = json::Value();
  EXPECT_TRUE(sms_exclude_keywords(plain).empty());
}

TEST(SmsIsExcludedTest, WholeSenderOrSignatureIgnoringCase) {
  const auto source = source_with(json::Value(json::Array{json::Value("bank"), json::Value("招商银行")}));
  struct Case {
    std::string sender;
    std::string text;
    bool excluded;
  };
  const Case cases[] = {
      {"BANK", "hello", true},
      {"  Bank ", "hello", true},
      {"MyBank", "hello", false},
      {"10655", "【招商银行】您的账户", true},
      {"10655", "[BANK] notice", true},
      {"10655", "【招商银行卡】您的账户", false},
      {"10655", "notice from bank", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sms_is_excluded(source, message(c.sender, c.text)), c.excluded) << c.sender;
}

TEST(SmsIsServiceSenderTest, SenderTable) {
  struct Case {
    std::string sender;
    std::string text;
    std::string service;
    bool service_sender;
  };
  const Case cases[] = {
      {"+95555", "hi", "SMS", true},
      {"10690000000", "hi", "SMS", true},
      {"106" + std::string(17, '1'), "hi", "RCS", true},
      {"106" + std::string(18, '1'), "hi", "SMS", false},
      {"+8613800138000", "hi", "SMS", false},
      {"+8613800138000", "【顺丰速运】快件已签收", "SMS", true},
      {"12", "hi", "SMS", false},
      {"12", "[Shop] hi", "SMS", true},
      {"SHOP-1", "hi", "SMS", true},
      {"BANK", "hi", "RCS", true},
      {"BANK_2 X", "hi", "SMS", true},
      {"BANK!", "hi", "SMS", false},
      {"ABCDEFGHIJKL", "hi", "SMS", false},
      {"ABCDEFGHIJKL", "【Store】hi", "SMS", true},
      {"", "【Store】hi", "SMS", true},
      {"", "hi", "SMS", false},
      {"BANK", "【Store】hi", "iMessage", false},
      {"95555", "hi", "sms", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sms_is_service_sender(message(c.sender, c.text, c.service)), c.service_sender) << c.sender;
  }
}

TEST(SmsSenderLabelTest, SanitisedAndSigned) {
  EXPECT_EQ(sms_sender_label(message("BA\x01NK\x7f", "hi")), "BANK");
  EXPECT_EQ(sms_sender_label(message("10655\xc2\x85", "【招商银行】hi")), "10655 【招商银行】");
  EXPECT_EQ(sms_sender_label(message(std::string(80, 'a'), "hi")), std::string(60, 'a'));
  EXPECT_EQ(sanitize_display_text("a\tb\nc 中文", 4), "abc ");
}

TEST(SmsNoticeTextTest, SentencesInBothLanguages) {
  struct Case {
    std::string language;
    std::string text;
    std::string sender;
    std::string expected;
  };
  const Case cases[] = {
      {"zh", "您的快递已到", "95555", "你收到一条发送号码为95555的短信，里面说：快递已到"},
      {"zh", "您的快递已到", "", "你收到一条短信，里面说：快递已到"},
      {"zh", "您的快递已到", "SHOP", "你收到一条发送标识为“SHOP”的短信，里面说：快递已到"},
      {"zh", "【顺丰】您的快递已到", "95338", "你收到一条署名【顺丰】的短信，里面说：快递已到"},
      {"fr", "x", "9\x01" "5", "你收到一条发送号码为95的短信，里面说：快递已到"},
      {"en", "Your parcel", "SHOP", "A text message with sender ID SHOP says: 快递已到"},
      {"en", "[Shop] Your parcel", "12345", "A text message signed [Shop] says: 快递已到"},
      {"en", "Your parcel", " ", "A text message says: 快递已到"},
      {"EN", "x", "", "你收到一条短信，里面说：快递已到"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sms_notice_text(c.language, c.text, c.sender, "  快递已到 "), c.expected) << c.language << c.sender;
  }
}

TEST(SmsNoticeTextTest, LongChineseSentenceIsCut) {
  const std::string summary(12000, 'x');
  const std::string sentence = sms_notice_text("zh", "x", "", summary);
  const std::string head = "你收到一条短信，里面说：";
  const std::string tail = "。内容较长，其余部分请查看原文。";
  ASSERT_TRUE(sentence.ends_with(tail));
  EXPECT_EQ(content::char_count(sentence.substr(0, sentence.size() - tail.size())), 9960u);
  EXPECT_TRUE(sentence.starts_with(head));
  const std::string exact = sms_notice_text("zh", "x", "", std::string(10000 - content::char_count(head), 'y'));
  EXPECT_EQ(content::char_count(exact), 10000u);
  EXPECT_FALSE(exact.ends_with(tail));
  EXPECT_EQ(sms_notice_text("en", "x", "", summary).size(), std::string("A text message says: ").size() + 12000);
}

}  // namespace
}  // namespace vurn::domain::sms_policy
