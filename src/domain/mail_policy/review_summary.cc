#include "domain/mail_policy/review_summary.h"

#include "domain/mail_policy/mail_verdict.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::domain::mail_policy {

std::string compact_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  bool gap = false;  // white space seen since the last piece
  for (std::size_t pos = 0; pos < text.size() && count < limit;) {
    const text::DecodedChar c = text::decode_at(text, pos);
    if (text::is_white_space(c.value)) {
      gap = !out.empty();
    } else {
      if (gap) {
        out += ' ';
        gap = false;
        if (++count == limit) break;
      }
      out.append(text.substr(pos, c.length));
      ++count;
    }
    pos += c.length;
  }
  return out;
}

std::vector<ReviewSummaryItem> relevant_review_items(const std::vector<ReviewSummaryItem>& items) {
  std::vector<ReviewSummaryItem> relevant;
  for (const ReviewSummaryItem& item : items) {
    if (item.analysis.is_promotion(&item.message) || is_verification_code_analysis(item.analysis, &item.message)) {
      continue;
    }
    relevant.push_back(item);
  }
  return relevant;
}

}  // namespace vurn::domain::mail_policy
