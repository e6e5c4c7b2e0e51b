#include "domain/mail_policy/review_summary.h"

#include <gtest/gtest.h>

namespace vurn::domain::mail_policy {
namespace {

TEST(CompactText, JoinsThePiecesAndCutsByCharacters) {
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
    if (purpose) it.analysis.purpose = model::Purpose{*purpose, "正文", false};
    return it;
  };
  const std::vector<ReviewSummaryItem> items{item(1, "low", "promotion"), item(2, "important", std::nullopt),
                                             item(3, "action", "verification_code"), item(4, "low", std::nullopt)};
  std::vector<std::uint32_t> uids;
  for (const ReviewSummaryItem& r : relevant_review_items(items)) uids.push_back(r.uid);
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{2, 4}));
}

}  // namespace
}  // namespace vurn::domain::mail_policy
