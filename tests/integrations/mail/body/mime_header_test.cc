/*
 * Checks the way from a raw header block to readable values. parse_header_block splits the block
 * into names and raw values, first_header_value picks one by name, and only then does
 * decode_header_text turn encoded words into UTF-8 or parse_content_type take a Content-Type value
 * apart. The split is also held against mime_library_header_block, which serves as the reference
 * for what a block contains.
 */
#include "integrations/mail/body/mime_header.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::integrations::mail::body {
namespace {

// Unfolding removes the line break but keeps the blank after it: "and\r\n more" becomes "and
// more", and the tab before charset survives.
TEST(MimeHeaderTest, SplitsAHeaderBlockAndUnfoldsValues) {
  auto headers = parse_header_block(
      "Subject: =?UTF-8?B?5Lit5paH?= and\r\n more\r\nFrom: A <a@example.com>\r\n"
      "content-type: text/plain;\r\n\tcharset=\"gbk\"\r\nSubject: second\r\n\r\n");
  ASSERT_TRUE(headers);
  // Both Subject lines are kept as separate headers; the lookup below returns the first of them,
  // whatever the case of the name asked for.
  ASSERT_EQ(headers->size(), 4u);
  EXPECT_EQ(first_header_value(*headers, "SUBJECT"), "=?UTF-8?B?5Lit5paH?= and more");
  EXPECT_EQ(first_header_value(*headers, "Content-Type"), "text/plain;\tcharset=\"gbk\"");
  EXPECT_EQ(first_header_value(*headers, "Date"), std::nullopt);
  EXPECT_EQ(decode_header_text(*first_header_value(*headers, "subject")), "中文 and more");
}

// A block may end without its blank line, and an empty block is a success with no headers.
TEST(MimeHeaderTest, BlocksWithoutTheBlankLineOrWithoutHeaders) {
  auto cut = parse_header_block("Subject: cut\r\nFrom: x");
  ASSERT_TRUE(cut);
  EXPECT_EQ(first_header_value(*cut, "From"), "x");
  EXPECT_EQ(parse_header_block("")->size(), 0u);
  auto garbage = parse_header_block("\x01\x02 no header here");
  // Either answer is accepted here, a failure or an empty list, as long as no header is made out
  // of the bytes.
  EXPECT_TRUE(!garbage || garbage->empty());
}

// The plain header blocks are split without the MIME library's parser; each
// must give the headers the library gives, and the other blocks go to it.
TEST(MimeHeaderTest, PlainBlocksGiveWhatTheMimeLibraryGives) {
  using namespace std::string_literals;
  // One unfolded line, so that a length limit applied by only one of the two parsers would show.
  const std::string long_value = "Subject: " + std::string(10'000, 'x') + "\r\n\r\n";
  // Held as std::string because one row contains a NUL byte. That row also needs its "s" suffix:
  // built from a plain literal, the string would end at the NUL.
  const std::string blocks[] = {
      "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>\r\nTo: me@example.com\r\n"
      "Date: Sat, 26 Dec 2026 09:15:00 +0800\r\nSubject: Large report\r\nMessage-ID: <large-1@example.com>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n",
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
      "Content-Type: text/html;\r\n\tcharset=\"gbk\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
      "Subject: one\r\n two\r\n\t three\r\n   four\r\nFrom: a\r\n\r\n",
      "Subject: \xe4\xb8\xad\xe6\x96\x87 raw\r\nFrom: caf\xe9\r\n\r\n",
      "Subject: first\r\nsubject: second\r\nSUBJECT: third\r\n\r\n",
      "X-Empty:\r\nX-Space:   \r\nSubject:x\r\nX-Trail: a  \t\r\n\r\n",
      "Subject: cut\r\nFrom: x",
      "Subject: no blank line\r\n",
      "\r\n",
      "Content-Type: message/rfc822\r\n\r\n",
      "Content-Type: multipart/mixed\r\n\r\n",
      "Content-Type: ///\r\n\r\n",
      "Content-Type: application/octet-stream; name=\"a.pdf\"\r\nContent-Disposition: attachment\r\n\r\n",
      long_value,
      "Subject: a\x01" "b\x7f\r\n\r\n",
      "Subject: a\r\n \r\nFrom: b\r\n\r\n",
      "Subject: a\r\n\t\r\n\r\n",
      "X-Odd-Name_1.2!#$%&'*+-/=?^`{|}~: v\r\n\r\n",
      "Subject: =?ISO-8859-1?Q?Caf=E9?= =?UTF-8?B?5Lit?=\r\n\r\n",
      // Left to the library: the split does not take these.
      "Subject : spaced name\r\n\r\n",
      "Subject: bare\nFrom: feeds\n\n",
      "Subject: lone\rreturn\r\n\r\n",
      " folded first\r\nSubject: x\r\n\r\n",
      "No colon here\r\nSubject: x\r\n\r\n",
      "Subject: x\r\n\r\nbody after the blank line\r\n",
      "Subject: nul \0 byte\r\n\r\n"s,
      "\x01\x02 no header here",
  };
  for (const std::string& block : blocks) {
    const auto split = parse_header_block(block);
    const auto library = mime_library_header_block(block);
    // Failing together counts as agreement; such a block has no lists to compare and is skipped.
    // Equal sizes are then required before the loop indexes both lists.
    ASSERT_EQ(split.has_value(), library.has_value()) << block;
    if (!split) continue;
    ASSERT_EQ(split->size(), library->size()) << block;
    for (std::size_t i = 0; i < split->size(); ++i) {
      // Compared exactly, so the split must keep the case in which the name was written, although
      // lookups ignore it.
      EXPECT_EQ((*split)[i].name, (*library)[i].name) << block;
      EXPECT_EQ((*split)[i].raw_value, (*library)[i].raw_value) << block;
    }
  }
}

// In the Q form an underscore is a space and =E9 is one byte of the named charset, é in
// ISO-8859-1. The blank between two neighbouring encoded words is dropped, which joins 中 and 文.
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

// Type and subtype keep their written case, so callers that compare them must ignore it. Parameter
// names match in any case and values lose their quotes. The extended form name*= is found under
// plain "name", with its percent bytes decoded: %E4%B8%AD is 中 in UTF-8.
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
