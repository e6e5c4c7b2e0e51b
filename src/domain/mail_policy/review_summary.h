#pragma once
// The pieces of a review's spoken summary that stand on their own: the
// analysed mail as the summary sees it, the white-space compaction of the
// texts it quotes and the choice of the mails worth reporting. Pure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"

namespace vurn::domain::mail_policy {

// One analysed mail of a review run.
struct ReviewSummaryItem {
  model::MailMessage message;
  std::uint32_t uid = 0;
  model::Analysis analysis;

  friend bool operator==(const ReviewSummaryItem&, const ReviewSummaryItem&) = default;
};

// The non-blank pieces of `text` between Unicode white space, joined with
// one space, cut to their first `limit` scalar values (no ellipsis).
std::string compact_text(std::string_view text, std::size_t limit);

// The items, in order, that are neither promotions nor verification-code
// notifications.
std::vector<ReviewSummaryItem> relevant_review_items(const std::vector<ReviewSummaryItem>& items);

}  // namespace vurn::domain::mail_policy
