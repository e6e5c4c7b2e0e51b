/*
 * Shortens a draft that exceeds the spoken target, with at most one charged request per pass, and
 * falls back to the draft when no usable shorter text comes back. compress_draft first looks for a
 * stored result, then charges the budget, calls the service and saves what it accepted. Stored and
 * fresh answers go through the same usable_summary test against the current draft, which joins the
 * length limit, check_brief and preserves_constraints.
 */
#include "integrations/content/compression.h"

#include "domain/content/utf8_text.h"
#include "integrations/content/chunk_facts.h"
#include "integrations/content/content_language.h"
#include "integrations/content/content_run.h"
#include "storage/stores/content/steps.h"

#include <array>
#include <set>

namespace vurn::integrations::content {
namespace {

using domain::json::Object;
using domain::json::Value;

// A fixed label without level or index: there is one such step for each job and input key.
constexpr std::string_view kCompressionStep = "compressing:once";
constexpr std::string_view kCompressionBudgetText = "内容处理达到调用预算，成功步骤已保留";

// The English words are lower case because they are searched in lowered text. The blank after "not
// " and "no " keeps words such as "note" and "now" from matching.
constexpr std::array<std::string_view, 8> kNegations = {"不", "未", "无", "not ", "no ", "never", "cannot", "don't"};
constexpr std::array<std::string_view, 12> kConditions = {"除非", "如果", "仅",     "条件", "否则",    "前",
                                                          "unless", "until", "if ", "only", "without", "before"};

// Collects the distinct numbers as text, with grouping commas removed: "1,200.50." gives
// "1200.50", the same as "1200.50" does. Values are not computed, so "5" and "5.0" stay different.
std::set<std::string> number_runs(std::string_view text) {
  std::set<std::string> runs;
  auto is_run_char = [](char c) { return (c >= '0' && c <= '9') || c == ',' || c == '.'; };
  for (std::size_t i = 0; i < text.size();) {
    if (!is_run_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_run_char(text[end])) ++end;
    // Dots at either end are taken for punctuation, so "30." at the end of a sentence equals "30".
    std::string_view run = text.substr(i, end - i);
    while (!run.empty() && run.front() == '.') run.remove_prefix(1);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    std::string digits;
    for (char c : run) {
      if (c != ',') digits += c;
    }
    // A run made only of commas and dots is no number and is dropped.
    if (domain::content::contains_ascii_digit(digits)) runs.insert(std::move(digits));
    i = end;
  }
  return runs;
}

// Any word of the list will do in the candidate: "cannot" may stand in for "not ", and a Chinese
// word for an English one. A reference without such words demands nothing.
bool keeps_words(std::string_view reference, std::string_view candidate, std::span<const std::string_view> words) {
  return !domain::content::contains_any(reference, words) || domain::content::contains_any(candidate, words);
}

// The summary of an answer when it may stand in for the draft.
std::optional<std::string> usable_summary(const ContentRun& run, const Value& answer, std::string_view draft) {
  const std::string_view text = answer_summary(answer);
  if (text.empty() || domain::content::char_count(text) > kMaxSummaryChars) return std::nullopt;
  // check_brief returns the text of a failure, so a value here means rejection.
  if (check_brief(text, run.input.output_language, run.input.sources)) return std::nullopt;
  if (!preserves_constraints(draft, text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

bool preserves_constraints(std::string_view reference, std::string_view candidate) {
  // Sets are compared, so order and repetition are free: "3, 5 and 3" matches "5 and 3", while an
  // added or lost number fails.
  if (number_runs(reference) != number_runs(candidate)) return false;
  const std::string ref = domain::content::to_lower(reference);
  const std::string cand = domain::content::to_lower(candidate);
  return keeps_words(ref, cand, kNegations) && keeps_words(ref, cand, kConditions);
}

std::string compression_system_prompt(std::string_view output_language, std::string_view style_line) {
  std::string prompt(SPEECH_STYLE_RULES);
  prompt += ' ';
  prompt += output_language_line(output_language);
  prompt += style_line;
  prompt +=
      " Compress only the supplied draft; do not re-read any email or translate its full body. Aim for ";
  prompt += std::to_string(spoken_target(output_language));
  prompt +=
      " characters (30-60 seconds). Preserve all stated actors, amounts, deadlines, negations, conditions and "
      "requested action. Do not cut characters. If indispensable detail cannot fit, use complete thematic sentences "
      "and keep the detailed facts separate. Return JSON with summary.";
  return prompt;
}

boost::asio::awaitable<ContentResult<std::string>> compress_draft(ContentRun& run, std::string draft) {
  namespace store = storage::db_content;
  const ContentStepContext& context = run.context;
  // A draft of exactly the target length is returned as it is, without a stored step or a charge.
  if (domain::content::char_count(draft) <= spoken_target(run.input.output_language)) co_return draft;
  std::string prompt = compression_system_prompt(run.input.output_language, run.style_line);

  if (auto entered = co_await enter_stage(context, "compressing"); !entered) {
    co_return std::unexpected(std::move(entered.error()));
  }
  const std::string step(kCompressionStep);
  auto stored = co_await store::content_step(*context.db, context.job_id, context.input_key, step);
  if (!stored) co_return content_failure(stored.error());
  if (*stored) {
    // The stored text is tested again because the draft may differ from the one it was made from.
    // An unusable one is cleared before a new request is made.
    if (auto reused = usable_summary(run, **stored, draft)) co_return std::move(*reused);
    auto cleared =
        co_await store::clear_content_steps(*context.db, context.job_id, context.attempt_id, context.input_key, step);
    if (!cleared) co_return content_failure(cleared.error());
  }

  // Charged only after the reuse attempt, so a stored result costs nothing.
  auto service = context.budget->charge(kCompressionBudgetText);
  if (!service) co_return content_failure(service.error().message());
  Object user;
  user["draft"] = draft;
  auto answer = co_await call_under_heartbeat(context, "compressing", std::move(*service), std::move(prompt),
                                              Value(std::move(user)));
  // The draft is the default: an answer that fails the checks, or a transient failure of the call,
  // leaves it in place.
  std::string accepted = draft;
  if (answer) {
    if (auto summary = usable_summary(run, *answer, draft)) accepted = std::move(*summary);
  } else if (answer.error().stopped || !is_transient_failure(answer.error().kind())) {
    // A deliberate stop or a lasting failure ends the run instead of falling back.
    co_return std::unexpected(std::move(answer.error()));
  }

  // The fallback draft is saved too, so a later pass can reuse it if it passes the checks, without
  // another request.
  Object outcome;
  outcome["summary"] = accepted;
  auto saved = co_await store::save_content_step(*context.db, context.job_id, context.input_key, step,
                                                 context.attempt_id, Value(std::move(outcome)));
  if (!saved) co_return content_failure(saved.error());
  // A refused save means the step is stale; the result is dropped and reported as a stop.
  if (!*saved) co_return content_superseded(store::kStaleContentWorkText);
  co_return accepted;
}

}  // namespace vurn::integrations::content
