/*
 * Checks three rules for text that is spoken or translated: how sentences are packed into speech
 * segments, which links and addresses a text contains, and whether a mail translation leaves them
 * unchanged. Speech splitting reports failure through its result's error, whereas the mail check
 * returns a message on failure and nothing on success.
 */
#include "domain/content/links_and_addresses.h"
#include "domain/content/mail_translation_check.h"
#include "domain/content/speech_segments.h"

#include <gtest/gtest.h>

namespace vurn::domain::content {
namespace {

using Segments = std::vector<std::string>;

// The count is in units, not bytes: 401 times "字" is 401 characters but 1203 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Sentences are joined while they fit. "Hello." has 6 characters and " World." 7, so a limit of 8
// separates them. A sentence longer than the limit is kept whole, as "3.14 is pi." is with a limit
// of 5. The limit counts characters, not bytes: "你好。" fits in 3.
TEST(SpeechSegmentsTest, PacksWholeSentencesUpToTheLimit) {
  struct Case {
    std::string text;
    std::size_t max_chars;
    Segments segments;
  };
  const std::string link = "See https://example.com/a. b. Then stop.";
  const std::vector<Case> cases = {
      {"Hello. World.", 400, {"Hello. World."}},
      {"Hello. World.", 8, {"Hello.", " World."}},
      {"3.14 is pi.", 400, {"3.14 is pi."}},
      {"3.14 is pi.", 5, {"3.14 is pi."}},
      // The link's own full stop does not end the sentence.
      {link, 10, {"See https://example.com/a. b.", " Then stop."}},
      // A blank line is dropped, and one space keeps the sentences apart.
      {"A.\n\nB.", 400, {"A. B."}},
      {"A.\n\nB.", 2, {"A.", "B."}},
      {"Line one\nLine two", 400, {"Line one\nLine two"}},
      {"你好。世界！", 3, {"你好。", "世界！"}},
      {repeat("字", 401), 400, {repeat("字", 401)}},
  };
  for (const auto& c : cases) {
    auto segments = split_speech_segments(c.text, c.max_chars);
    ASSERT_TRUE(segments.has_value()) << c.text;
    EXPECT_EQ(*segments, c.segments) << c.text;
  }
}

TEST(SpeechSegmentsTest, RefusesWhatCannotBeSpokenSafely) {
  // Exactly 400 characters, so each sentence fills one segment and the number of sentences equals
  // the number of segments.
  const std::string sentence = repeat("字", 399) + "。";
  EXPECT_EQ(split_speech_segments(repeat(sentence, 32), 400)->size(), 32u);
  // 33 segments are refused rather than cut to 32. Text with nothing to speak gives the same
  // message as too many segments, while one sentence over 10000 characters has its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {repeat(sentence, 33), "语音分段超出资源预算，未截断正文"},
      {"", "语音分段超出资源预算，未截断正文"},
      {" \n \n", "语音分段超出资源预算，未截断正文"},
      {repeat("a", 10001), "单句超过语音安全上限，需精简后重试"},
  };
  for (const auto& [text, message] : cases) {
    auto segments = split_speech_segments(text, 400);
    ASSERT_FALSE(segments.has_value()) << text.size();
    EXPECT_EQ(segments.error().message(), message);
  }
  EXPECT_TRUE(split_speech_segments(repeat("a", 10000), 400).has_value());
  // The longer limit goes to the exact tag "en"; "en-US" gets the same 400 as "zh".
  EXPECT_EQ(speech_segment_limit("en"), 1200u);
  EXPECT_EQ(speech_segment_limit("en-US"), 400u);
  EXPECT_EQ(speech_segment_limit("zh"), 400u);
}

TEST(LinksAndAddressesTest, FindsEachLinkAndAddressAsWritten) {
  using Set = std::set<std::string>;
  // A final full stop is dropped from a bare link, but kept inside angle brackets, where ">" marks
  // the end. A closing parenthesis stays if its opening one is in the link, as in "C_(language)".
  // An "@" needs text on both sides, and a bare scheme still counts as a link.
  const std::vector<std::pair<std::string, Set>> cases = {
      {"Read https://example.com/a.", {"https://example.com/a"}},
      {"见https://example.com/a，然后", {"https://example.com/a"}},
      {"(see https://example.com/x)", {"https://example.com/x"}},
      {"https://en.wikipedia.org/wiki/C_(language)", {"https://en.wikipedia.org/wiki/C_(language)"}},
      {"<https://example.com/end.>", {"https://example.com/end."}},
      {"HTTPS://Example.com/A and http://b.org", {"HTTPS://Example.com/A", "http://b.org"}},
      {"twice https://a.io https://a.io", {"https://a.io"}},
      {"mail bob.smith+x@mail.example.com.", {"bob.smith+x@mail.example.com"}},
      {"lone @ here", {}},
      {"@start", {}},
      {"end@", {}},
      {"'https://q.io/x' \"http://r.io\"", {"http://r.io", "https://q.io/x"}},
      {"https://", {"https://"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extract_links_and_addresses(text), expected) << text;
}

// The sender's name may be translated, but the address must survive. The link in the body is
// compared without its final full stop, so the translation need not repeat that.
TEST(MailTranslationCheckTest, PartsStayAndLinksAreUntouched) {
  const MailTexts original{"Invoice", "Zhang Wei <zw@example.com>", "Pay at https://pay.example.com/1."};
  EXPECT_EQ(validate_mail_translation({"发票", "张伟 <zw@example.com>", "请在 https://pay.example.com/1 付款"}, original),
            std::nullopt);
  EXPECT_EQ(validate_mail_translation({"发票", "张伟", "请在 https://pay.example.com/1 付款"}, original),
            "邮件译文修改了链接或邮箱地址");
  // This translation also lacks the payment link, yet the missing body is reported, so the parts
  // are checked before the links.
  EXPECT_EQ(validate_mail_translation({"发票", "张伟 <zw@example.com>", " "}, original), "邮件译文缺少标题、发件人或正文");
  const std::string long_title(1001, 'x');
  // A title of 1001 characters is refused with the same message as a missing part. The empty body
  // is not the cause: the next line accepts one when the original body is empty too.
  EXPECT_EQ(validate_mail_translation({long_title, "s", ""}, {"t", "s", ""}), "邮件译文缺少标题、发件人或正文");
  EXPECT_EQ(validate_mail_translation({"t", "s", ""}, {"t", "s", ""}), std::nullopt);
}

}  // namespace
}  // namespace vurn::domain::content
