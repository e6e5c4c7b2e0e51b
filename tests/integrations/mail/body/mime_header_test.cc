#include "integrations/mail/body/mime_header.h"

#include <gtest/gtest.h>

namespace vurn::integrations::mail::body {
namespace {

TEST(MimeHeaderTest, SplitsAHeaderBlockAndUnfoldsValues) {
  auto headers = parse_header_block(
      "Subject: =?UTF-8?B?5Lit5paH?= and\r\n more\r\nFrom: A <a@example.com>\r\n"
      "content-type: text/plain;\r\n\tcharset=\"gbk\"\r\nSubject: second\r\n\r\n");
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 4u);
  EXPECT_EQ(first_header_value(*headers, "SUBJECT"), "=?UTF-8?B?5Lit5paH?= and more");
  EXPECT_EQ(first_header_value(*headers, "Content-Type"), "text/plain;\tcharset=\"gbk\"");
  EXPECT_EQ(first_header_value(*headers, "Date"), std::nullopt);
  EXPECT_EQ(decode_header_text(*first_header_value(*headers, "subject")), "中文 and more");
}

TEST(MimeHeaderTest, BlocksWithoutTheBlankLineOrWithoutHeaders) {
  auto cut = parse_header_block("Subject: cut\r\nFrom: x");
  ASSERT_TRUE(cut);
  EXPECT_EQ(first_header_value(*cut, "From"), "x");
  EXPECT_EQ(parse_header_block("")->size(), 0u);
  auto garbage = parse_header_block("\x01\x02 no header here");
  EXPECT_TRUE(!garbage || garbage->empty());
}

TEST(MimeHeaderTest, DecodesEncodedWordsInTheirCharsets) {
  const struct {
    std::string_view raw;
    std::string_view text;
  } cases[] = {
      {"=?GBK?B?u+HS6c2o1qo=?=", "会议通知"},
      {"=?ISO-8859-1?Q?Caf=E9_menu?=", "Café menu"},
      {"=?UTF-8?B?5Lit?= =?UTF-8?B?5paH?=", "中文"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_header_text(c.raw), c.text) << c.raw;
}

TEST(MimeHeaderTest, SplitsContentTypes) {
  const ContentType type = parse_content_type("Text/HTML; Charset=\"ISO-8859-1\"; name*=utf-8''%E4%B8%AD");
  EXPECT_EQ(type.type, "Text");
  EXPECT_EQ(type.subtype, "HTML");
  EXPECT_EQ(type.parameter("charset"), "ISO-8859-1");
  EXPECT_EQ(type.parameter("name"), "中");
  EXPECT_EQ(type.parameter("format"), std::nullopt);
  EXPECT_EQ(parse_content_type("text/plain").parameter("charset"), std::nullopt);
}

}  // namespace
}  // namespace vurn::integrations::mail::body
