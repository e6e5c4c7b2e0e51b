#pragma once
// The texts of a review's summary job: the short spoken summary in the
// run's language and the Chinese detail text with one line per mail, with
// the white-space compaction of the texts they quote and the choice of the
// mails worth reporting. Pure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"
#include "domain/model/review_run.h"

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

// The summary text (first) and the detail text (second) of the run's items,
// listed and read in the order given; `failed` is the run's failed count.
std::pair<std::string, std::string> compose_review_summary_text(const model::ReviewRun& run,
                                                                const std::vector<ReviewSummaryItem>& items,
                                                                std::uint64_t failed);

}  // namespace vurn::domain::mail_policy
