// The sentences a mail is spoken with, and the review's headers-only form.

#include <gtest/gtest.h>

#include "integrations/ai/spoken_summary.h"
#include "integrations/mail/spoken_mail.h"

namespace vurn::integrations::mail {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SpokenMailTextTest, IntroTemplates) {
  struct Case {
    std::string name;
    std::string language;
    std::string from;
    std::string text;
    std::string spoken;
  };
  const std::string hundred = std::string(60, 'a') + std::string(40, 'b');
  const std::vector<Case> cases = {
      {"quoted display name, summary with a line break", "zh", "\"Alice Wang\" <alice@example.com>", "会议改到三点\n",
       "收到署名 Alice Wang 的邮件，里面说：会议改到三点"},
      {"address alone is the name", "zh", "<bob@example.com>", "hi", "收到署名 <bob@example.com> 的邮件，里面说：hi"},
      {"empty sender, Chinese", "zh", "", "内容", "收到一封邮件，里面说：内容"},
      {"empty sender, English", "en", "", "content", "An email says: content"},
      {"English with a name", "en", "Carol <c@example.com>", " notes ", "An email signed Carol says: notes"},
      {"100 characters cut to 80", "zh", hundred + " <x@example.com>", "t",
       "收到署名 " + std::string(60, 'a') + std::string(20, 'b') + " 的邮件，里面说：t"},
      {"80 Chinese characters counted as characters", "zh", repeat("字", 81), "t",
       "收到署名 " + repeat("字", 80) + " 的邮件，里面说：t"},
      {"control characters only", "zh", "\x01\x1f\x7f\u0085", "t", "收到一封邮件，里面说：t"},
      {"control characters dropped inside", "zh", "A\tB", "t", "收到署名 AB 的邮件，里面说：t"},
      {"other language codes take Chinese", "EN", "Dan <d@example.com>", "t", "收到署名 Dan 的邮件，里面说：t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mail_spoken_intro(c.language, c.from, c.text), c.spoken);
  }
}

TEST(SpokenMailTextTest, SpeechAndFallback) {
  domain::model::MailMessage named;
  named.from = "\"Eve\" <eve@example.com>";
  domain::model::MailMessage anonymous;

  EXPECT_EQ(mail_speech_text(named, "正文 "), (SpokenMailText{"收到Eve发来的邮件。正文 ", "zh"}));
  EXPECT_EQ(mail_speech_text(anonymous, "正文"), (SpokenMailText{"收到发来的邮件。正文", "zh"}));

  const std::string notice = "新邮件分类尚未完成，请查看原文。";
  EXPECT_EQ(mail_fallback_speech("en", named, notice),
            (SpokenMailText{"An email signed Eve says: " + std::string(kFallbackNoticeEnglish), "en"}));
  EXPECT_EQ(mail_fallback_speech("EN", named, notice), (SpokenMailText{"收到Eve发来的邮件。" + notice, "zh"}));
  EXPECT_EQ(mail_fallback_speech("zh", anonymous, notice), (SpokenMailText{"收到发来的邮件。" + notice, "zh"}));
}

TEST(HeaderOnlySummaryTest, DatesLanguagesAndTheHeadersNote) {
  struct Case {
    std::string name;
    std::string language;
    std::string date;
    bool headers_only;
    std::string sentence;
  };
  const std::string dated = "Tue, 15 Dec 2026 23:30:00 -0800";
  const std::vector<Case> cases = {
      {"English, headers only, own offset kept", "en", dated, true,
       "In a historical email dated 2026-12-15, An email signed Ann says: 摘要 Only the subject and sender were "
       "available."},
      {"Chinese, headers only", "zh", dated, true, "在2026-12-15的历史邮件中，收到署名 Ann 的邮件，里面说：摘要仅有标题和发件人，正文暂不可用。"},
      {"English with a body", "en", "1 Jan 2025 08:00 +0000", false,
       "In a historical email dated 2025-01-01, An email signed Ann says: 摘要"},
      {"RFC 3339 date", "zh", "2026-03-04T01:00:00+09:00", false, "在2026-03-04的历史邮件中，收到署名 Ann 的邮件，里面说：摘要"},
      {"unreadable date, English", "en", "yesterday", false, "In a historical email, An email signed Ann says: 摘要"},
      {"unreadable date, Chinese", "zh", "", false, "在此前的历史邮件中，收到署名 Ann 的邮件，里面说：摘要"},
      {"a day that does not exist", "zh", "31 Feb 2026 10:00:00 +0000", false,
       "在此前的历史邮件中，收到署名 Ann 的邮件，里面说：摘要"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(header_only_summary(c.language, "Ann <ann@example.com>", "摘要", c.headers_only, c.date), c.sentence);
  }
}

}  // namespace
}  // namespace vurn::integrations::mail
