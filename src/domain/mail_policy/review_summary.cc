/*
 * Composes two texts from the same items in one pass each. The detail text lists items with their
 * evidence up to a line limit; the spoken summary opens with counts and then adds a sentence per
 * relevant mail until a number limit or a character budget stops it. Quoted mail texts are first
 * cut by compact_text, so one long subject or summary cannot fill either text.
 */
#include "domain/mail_policy/review_summary.h"

#include "domain/content/utf8_text.h"
#include "domain/mail_policy/mail_verdict.h"
#include "domain/mail_policy/review_sentence.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::domain::mail_policy {
namespace {

constexpr std::size_t kMaxDetailLines = 20;
constexpr std::size_t kMaxReadOut = 3;
// Characters kept free for the line break and the closing remark, which is appended without a
// budget check of its own.
constexpr std::size_t kBudgetMargin = 100;

bool is_headers(const model::Analysis& analysis) { return analysis.basis == model::kBasisHeaders; }

std::string detail_line(const ReviewSummaryItem& item) {
  const model::Analysis& a = item.analysis;
  std::string deadline;
  // A deadline is quoted only when the analysis rests on more than the headers.
  if (!is_headers(a) && a.deadline) deadline = "；原邮件截止提示：" + compact_text(*a.deadline, 120);
  return "历史记录《" + compact_text(item.message.subject, 100) + "》，发件人 " + compact_text(item.message.from, 80) +
         "：" + compact_text(a.summary, 220) + "。" + (is_headers(a) ? "仅依据标题和发件人，需核对原邮件" : "依据邮件片段") +
         deadline + "。依据：" + compact_text(a.evidence, 180) + "。来源 UID " + std::to_string(item.uid) + "。";
}

}  // namespace


// White space is only remembered in `gap` and written when another piece follows, so leading and
// trailing runs leave nothing. The joining space counts towards the limit: "a  b" gives "a b" with
// limit 3 and "a " with limit 2.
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
        // Without this break the next character would go one past the limit.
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

// The counts in the detail text and the check on `actions` cover all of `items`, while the count
// that opens the spoken summary covers only the relevant ones, so the two numbers can differ.
// `failed` is taken as given and is not part of either.
std::pair<std::string, std::string> compose_review_summary_text(const model::ReviewRun& run,
                                                                const std::vector<ReviewSummaryItem>& items,
                                                                std::uint64_t failed) {
  std::size_t actions = 0;
  std::size_t important = 0;
  std::size_t headers = 0;
  for (const ReviewSummaryItem& item : items) {
    actions += item.analysis.category == "action";
    important += item.analysis.category == "important";
    headers += is_headers(item.analysis);
  }
  std::string detail = "本次邮件回顾：" + compact_text(run.source_name, 80) + "，" + run.from + "至" + run.through +
                       "。已分析" + std::to_string(items.size()) + "封，失败" + std::to_string(failed) + "封。其中" +
                       std::to_string(actions) + "封包含行动相关内容，" + std::to_string(important) + "封重要通知，" +
                       std::to_string(headers) +
                       "封仅依据标题和发件人。以下是历史邮件记录，不表示事项目前仍未处理，旧验证码不应继续使用。\n\n";
  std::size_t lines = 0;
  for (const ReviewSummaryItem& item : items) {
    // Skipped before the line count, so mails of category "low" use up none of the 20 lines.
    if (item.analysis.category == "low") continue;
    if (lines == kMaxDetailLines) break;
    if (lines++ > 0) detail += "\n\n";
    detail += detail_line(item);
  }

  const std::vector<ReviewSummaryItem> relevant = relevant_review_items(items);
  const bool english = run.output_language == "en";
  const std::string count = std::to_string(relevant.size());
  std::string summary = english ? "Reviewed " + count + " historical emails from " + run.from + " to " + run.through + "."
                                : "回顾了" + run.from + "至" + run.through + "的" + count + "封邮件。";
  if (failed != 0) {
    summary += english ? " Another " + std::to_string(failed) + " could not be analyzed."
                       : "其中另有" + std::to_string(failed) + "封暂未能分析。";
  }
  if (actions != 0) {
    summary += english ? " These historical requests may already have been handled." : "以下请求来自历史邮件，不代表现在仍待处理。";
  }
  const char* remaining = english ? " See the review for the remaining items." : "其余事项请查看本次回顾结果。";
  const std::size_t budget = english ? 1200 : 540;
  std::size_t spoken = 0;  // relevant items not of category "low"
  std::size_t read = 0;
  for (const ReviewSummaryItem& item : relevant) {
    if (item.analysis.category == "low") continue;
    ++spoken;
    // Goes on instead of breaking, so that `spoken` still counts the mails beyond the third; the
    // closing remark depends on it.
    if (read == kMaxReadOut) continue;
    const model::Analysis& a = item.analysis;
    const std::string sender = compact_text(a.presentation ? a.presentation->sender : item.message.from, 80);
    const std::string sentence =
        header_only_summary(run.output_language, sender, a.summary, is_headers(a), item.message.date);
    // Lengths are in characters, not bytes. With the Chinese budget of 540, a sentence of 200
    // characters fits while the summary has at most 240. The first sentence that does not fit ends
    // the reading, even if a later one is shorter, and the remark points to the rest.
    if (content::char_count(summary) + content::char_count(sentence) + kBudgetMargin > budget) {
      return {summary + remaining, std::move(detail)};
    }
    summary += "\n" + sentence;
    ++read;
  }
  // items.size() includes the low and the filtered mails, so 21 items bring the remark even when
  // every relevant one was read out.
  if (items.size() > kMaxDetailLines || spoken > kMaxReadOut) summary += remaining;
  return {std::move(summary), std::move(detail)};
}

}  // namespace vurn::domain::mail_policy
