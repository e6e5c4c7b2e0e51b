/*
 * Checks the text made from a review run: white space compaction, the choice of relevant mails,
 * and the composed pair of summary and detail. The summary is the short text with at most three
 * mails read out, and the detail is the longer record with one line per listed mail.
 * compose_review_summary_text takes the run, its items and the number of mails that could not be
 * analyzed. The expected strings depend on the fixed values in summary_item and summary_run, so
 * changing those helpers means changing the texts too.
 */
#include "domain/mail_policy/review_summary.h"

#include <gtest/gtest.h>

namespace vurn::domain::mail_policy {
namespace {

TEST(CompactText, JoinsThePiecesAndCutsByCharacters) {
  // Compaction comes before the cut and the result is not trimmed again, so "ab cd" with limit 3
  // keeps its trailing space. The limit counts characters: two of 邮件回顾 are six bytes.
  const struct {
    std::string text;
    std::size_t limit;
    std::string compacted;
  } cases[] = {
      {"  a \t b\n\nc  ", 100, "a b c"},
      {"ab cd", 3, "ab "},
      {"ab cd", 2, "ab"},
      {"邮件\u3000回顾\u00a0内容", 100, "邮件 回顾 内容"},  // Unicode white space
      {"邮件回顾", 2, "邮件"},
      {"   ", 10, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_text(c.text, c.limit), c.compacted) << c.text;
}

TEST(RelevantReviewItems, LeavesOutPromotionsAndCodesInOrder) {
  auto item = [](std::uint32_t uid, std::string category, std::optional<std::string> purpose) {
    ReviewSummaryItem it;
    it.uid = uid;
    it.message = model::MailMessage{uid, "主题", "a@example.com", "2026-01-02", "正文"};
    it.analysis.category = std::move(category);
    it.analysis.summary = "摘要";
    it.analysis.evidence = "正文";
    // Without a purpose argument the field stays unset, which is how items 2 and 4 below remain
    // relevant.
    if (purpose) it.analysis.purpose = model::Purpose{model::PurposeKindText(*purpose), "正文", false};
    return it;
  };
  const std::vector<ReviewSummaryItem> items{item(1, "low", "promotion"), item(2, "important", std::nullopt),
                                             item(3, "action", "verification_code"), item(4, "low", std::nullopt)};
  std::vector<std::uint32_t> uids;
  for (const ReviewSummaryItem& r : relevant_review_items(items)) uids.push_back(r.uid);
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{2, 4}));
}

// The uid is repeated in the subject so that a detail line can be traced to its item. The date
// header is what gives 2025-01-10 in the sentence read out.
ReviewSummaryItem summary_item(std::uint32_t uid, std::string category, std::string basis = "body") {
  ReviewSummaryItem it;
  it.uid = uid;
  it.message = model::MailMessage{uid, "主题 " + std::to_string(uid), "Alice <a@example.com>",
                                  "Fri, 10 Jan 2025 09:00:00 +0800", "正文"};
  it.analysis.category = std::move(category);
  it.analysis.basis = std::move(basis);
  it.analysis.summary = "请在周五前回复";
  it.analysis.evidence = "周五前";
  return it;
}

model::ReviewRun summary_run(std::string language) {
  model::ReviewRun run;
  run.output_language = std::move(language);
  run.source_name = "工作邮箱";
  run.from = "2025-01-10";
  run.through = "2025-01-12";
  return run;
}

// Counts matches that do not overlap. The search moves on by the length of part, so part must not
// be empty.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The sentence for an unchanged summary_item in a "zh" run. It takes the display name without the
// address, and has no closing mark of its own.
const std::string kSentence = "在2025-01-10的历史邮件中，收到署名 Alice 的邮件，里面说：请在周五前回复";

TEST(ComposeReviewSummaryText, TextsForTheCasesOfARun) {
  const std::string header0 =
      "本次邮件回顾：工作邮箱，2025-01-10至2025-01-12。已分析0封，失败0封。其中0封包含行动相关内容，0封重要通知，"
      "0封仅依据标题和发件人。以下是历史邮件记录，不表示事项目前仍未处理，旧验证码不应继续使用。\n\n";
  {  // no items
    // With a failure count of 0 the summary has no sentence about mails that could not be
    // analyzed. The detail is the header alone, blank line included.
    auto [summary, detail] = compose_review_summary_text(summary_run("zh"), {}, 0);
    EXPECT_EQ(summary, "回顾了2025-01-10至2025-01-12的0封邮件。");
    EXPECT_EQ(detail, header0);
  }
  {  // 21 items, 3 relevant: 20 lines, 3 read, then the remaining notice
    std::vector<ReviewSummaryItem> items;
    for (std::uint32_t uid = 1; uid <= 21; ++uid) {
      items.push_back(summary_item(uid, "action"));
      // Uids 4 to 21 become verification codes, which leaves three relevant mails. The summary
      // counts those three, while the detail still lists the others and stops at 20 lines.
      if (uid > 3) items.back().analysis.purpose = model::Purpose{"verification_code", "正文", false};
    }
    auto [summary, detail] = compose_review_summary_text(summary_run("zh"), items, 2);
    EXPECT_EQ(count_of(detail, "历史记录《"), 20u);
    EXPECT_EQ(summary, "回顾了2025-01-10至2025-01-12的3封邮件。其中另有2封暂未能分析。以下请求来自历史邮件，不代表现在仍待处理。\n" +
                           kSentence + "\n" + kSentence + "\n" + kSentence + "其余事项请查看本次回顾结果。");
  }
  {  // four relevant: three read, then the notice
    std::vector<ReviewSummaryItem> items;
    for (std::uint32_t uid = 1; uid <= 4; ++uid) items.push_back(summary_item(uid, "important"));
    auto [summary, detail] = compose_review_summary_text(summary_run("zh"), items, 0);
    // Each sentence read out is preceded by a newline, so three newlines mean three mails. The
    // fourth is covered by the closing notice.
    EXPECT_EQ(count_of(summary, "\n"), 3u);
    EXPECT_TRUE(summary.ends_with("其余事项请查看本次回顾结果。"));
    EXPECT_EQ(count_of(detail, "历史记录《"), 4u);
  }
  {  // a "low" item: counted, no line, not read
    std::vector<ReviewSummaryItem> items{summary_item(7, "low"), summary_item(8, "important", "headers")};
    // This item rests on headers only, and its deadline does not appear in the detail line
    // expected below.
    items[1].analysis.deadline = "明天";
    auto [summary, detail] = compose_review_summary_text(summary_run("zh"), items, 0);
    EXPECT_EQ(summary, "回顾了2025-01-10至2025-01-12的2封邮件。\n" + kSentence + "仅有标题和发件人，正文暂不可用。");
    EXPECT_NE(detail.find("已分析2封，失败0封。其中0封包含行动相关内容，1封重要通知，1封仅依据标题和发件人。"),
              std::string::npos);
    // The blank line that ends the header comes directly before the record of mail 8, which shows
    // that the "low" mail 7 has no line although the header counts it.
    EXPECT_TRUE(detail.ends_with("\n\n历史记录《主题 8》，发件人 Alice <a@example.com>：请在周五前回复。"
                                 "仅依据标题和发件人，需核对原邮件。依据：周五前。来源 UID 8。"));
  }
  {  // "en" with a Chinese detail text, and a deadline part
    std::vector<ReviewSummaryItem> items{summary_item(9, "action")};
    // The extra spaces check that the deadline is compacted before use: the detail shows "1月 17日".
    items[0].analysis.deadline = "  1月  17日 ";
    // The name given here replaces Alice from the message in the sentence read out.
    items[0].analysis.presentation = model::MailPresentation{"", "", "Bob", ""};
    // The language of the run changes the summary but not the detail, which stays Chinese. The
    // mail's own summary is quoted untranslated.
    auto [summary, detail] = compose_review_summary_text(summary_run("en"), items, 1);
    EXPECT_EQ(summary,
              "Reviewed 1 historical emails from 2025-01-10 to 2025-01-12. Another 1 could not be analyzed. These "
              "historical requests may already have been handled.\nIn a historical email dated 2025-01-10, An email "
              "signed Bob says: 请在周五前回复");
    EXPECT_TRUE(detail.starts_with("本次邮件回顾："));
    EXPECT_NE(detail.find("依据邮件片段；原邮件截止提示：1月 17日。依据：周五前。来源 UID 9。"), std::string::npos);
  }
  {  // the budget stops the first sentence: no mail read
    std::vector<ReviewSummaryItem> items{summary_item(10, "important")};
    // A sentence too long for the budget is left out whole and not shortened. The closing notice
    // then follows the opening directly, with no newline between them.
    items[0].analysis.summary = std::string(500, 'x');
    auto [summary, detail] = compose_review_summary_text(summary_run("zh"), items, 0);
    EXPECT_EQ(summary, "回顾了2025-01-10至2025-01-12的1封邮件。其余事项请查看本次回顾结果。");
  }
}

}  // namespace
}  // namespace vurn::domain::mail_policy
