#include "domain/mail_policy/code_context.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "domain/mail_policy/code_token.h"
#include "domain/mail_policy/code_vocabulary.h"
#include "domain/text/case_mapping.h"
#include "domain/text/utf8.h"

namespace vurn::domain::mail_policy {
namespace {

constexpr std::size_t kWindowChars = 90;

struct Occurrence {
  std::size_t start;
  std::size_t end;
};

// The last occurrence of each entry; the greatest start wins, and on equal
// starts the entry later in the table.
template <std::size_t N>
std::optional<Occurrence> last_occurrence(std::string_view haystack,
                                          const std::array<std::string_view, N>& entries) {
  std::optional<Occurrence> best;
  for (std::string_view entry : entries) {
    std::size_t pos = haystack.rfind(entry);
    if (pos == std::string_view::npos) continue;
    if (!best || pos >= best->start) best = Occurrence{pos, pos + entry.size()};
  }
  return best;
}

// Whether an entry occurs in `haystack` with only context marks and a link
// phrase in front of it, trying the entries in table order.
template <std::size_t N>
bool entry_follows_closely(std::string_view haystack,
                           const std::array<std::string_view, N>& entries) {
  for (std::string_view entry : entries) {
    std::size_t pos = haystack.find(entry);
    if (pos == std::string_view::npos) continue;
    if (is_code_link(trim_context_marks(haystack.substr(0, pos)))) return true;
  }
  return false;
}

const Token* last_code_like(const std::vector<Token>& tokens) {
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (is_code_like(it->text)) return &*it;
  }
  return nullptr;
}

// The end of the run of marks that starts at `from`, going no further than `limit`.
template <class Mark>
std::size_t skip_marks_forward(std::string_view text, std::size_t from, std::size_t limit, Mark mark) {
  while (from < limit) {
    const text::DecodedChar c = text::decode_at(text.substr(0, limit), from);
    if (!mark(c.value)) break;
    from += c.length;
  }
  return from;
}

// The start of the run of marks that ends at `to`, going no further back than `limit`.
template <class Mark>
std::size_t skip_marks_back(std::string_view text, std::size_t limit, std::size_t to, Mark mark) {
  const std::string_view tail = text.substr(limit);
  std::size_t end = to - limit;
  while (end > 0) {
    const text::DecodedChar c = text::decode_before(tail, end);
    if (!mark(c.value)) break;
    end -= c.length;
  }
  return limit + end;
}

bool within(std::string_view text, std::size_t start, std::size_t length) {
  return start <= text.size() && length <= text.size() - start;
}

}  // namespace

bool has_code_context(std::string_view text, std::size_t start, std::size_t length) {
  if (!within(text, start, length)) return false;
  const std::size_t token_end = start + length;
  const std::size_t before_start = text::retreat_chars(text, start, kWindowChars);
  const std::string_view before = text.substr(before_start, start - before_start);
  const std::string_view after =
      text.substr(token_end, text::advance_chars(text, token_end, kWindowChars) - token_end);
  const std::string before_lower = text::ascii_lowercase(before);
  const std::string after_lower = text::ascii_lowercase(after);

  const std::optional<Occurrence> keyword = last_occurrence(before_lower, VERIFICATION_KEYWORDS);
  const std::optional<Occurrence> label = last_occurrence(before_lower, NON_CODE_LABELS);

  // A label nearer than any keyword names the candidate, unless a code-like
  // token stands between them for the label to name instead.
  if (label && (!keyword || label->start > keyword->start)) {
    if (last_code_like(code_token_scan(before.substr(label->end))) == nullptr) return false;
  }
  if (entry_follows_closely(after_lower, NON_CODE_LABELS)) return false;

  if (keyword) {
    const std::string_view tail = before.substr(keyword->end);
    const std::vector<Token> between = code_token_scan(tail);
    const Token* other = last_code_like(between);
    if (other == nullptr) return true;
    // Another code right after the same keyword: this one is its alternative.
    if (is_code_alternative_joiner(trim_joiner_marks(tail.substr(other->end())))) return true;
  }
  return entry_follows_closely(after_lower, VERIFICATION_KEYWORDS);
}

bool has_adjacent_code_keyword(std::string_view text, std::size_t start, std::size_t length) {
  return CodeKeywordIndex(text).adjacent(start, length);
}

CodeKeywordIndex::CodeKeywordIndex(std::string_view text) : lower_(text::ascii_lowercase(text)) {
  const std::string_view lower = lower_;
  occurrences_.reserve(VERIFICATION_KEYWORDS.size());
  for (std::string_view keyword : VERIFICATION_KEYWORDS) {
    std::vector<Occurrence>& found = occurrences_.emplace_back();
    for (std::size_t pos = lower.find(keyword); pos != std::string_view::npos;
         pos = lower.find(keyword, pos + 1)) {
      const std::size_t end = pos + keyword.size();
      found.push_back({pos, end, skip_marks_forward(lower, end, lower.size(), is_label_mark),
                       skip_marks_back(lower, 0, pos, is_context_mark)});
    }
  }
}

bool CodeKeywordIndex::adjacent(std::size_t start, std::size_t length) const {
  const std::string_view lower = lower_;
  if (!within(lower, start, length)) return false;
  const std::size_t token_end = start + length;
  for (std::size_t k = 0; k < VERIFICATION_KEYWORDS.size(); ++k) {
    const std::vector<Occurrence>& found = occurrences_[k];
    // The last occurrence that ends before the token, with only label marks
    // and at most "is", "为" or "是" between.
    auto after_prefix = std::upper_bound(found.begin(), found.end(), start,
                                         [](std::size_t s, const Occurrence& o) { return s < o.end; });
    if (after_prefix != found.begin()) {
      // Ends are ascending with starts: every keyword has one length.
      const Occurrence& o = *std::prev(after_prefix);
      const std::size_t gap_end = skip_marks_back(lower, o.end, start, is_label_mark);
      const std::string_view gap =
          lower.substr(std::min(o.marks_after, gap_end), gap_end - std::min(o.marks_after, gap_end));
      if (gap.empty() || gap == "is" || gap == "为" || gap == "是") return true;
    }
    // The first occurrence after the token, with only context marks and a
    // link phrase between.
    auto next = std::lower_bound(found.begin(), found.end(), token_end,
                                 [](const Occurrence& o, std::size_t s) { return o.start < s; });
    if (next != found.end()) {
      const std::size_t gap_start = skip_marks_forward(lower, token_end, next->start, is_context_mark);
      const std::size_t gap_end = std::max(next->marks_before, gap_start);
      if (is_code_link(lower.substr(gap_start, gap_end - gap_start))) return true;
    }
  }
  return false;
}

std::optional<std::string> find_code_keyword(std::string_view text) {
  const std::string lower = text::ascii_lowercase(text);
  for (std::string_view keyword : VERIFICATION_KEYWORDS) {
    std::size_t pos = lower.find(keyword);
    if (pos != std::string::npos) return std::string(text.substr(pos, keyword.size()));
  }
  return std::nullopt;
}

}  // namespace vurn::domain::mail_policy
