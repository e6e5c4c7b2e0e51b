/*
 * Runs one job from its sources to a finished outcome. The sources are read one after the other
 * into a single ContentRun, which gathers facts, gists, coverage and mail presentations; the gists
 * are then merged to a draft and the draft is compressed to the final text. The first failure ends
 * the run with its error and no outcome is built. The run's state is moved into the outcome last,
 * once the text has passed its checks.
 */
#include "integrations/content/pipeline.h"

#include "domain/content/speech_segments.h"
#include "domain/content/text_chunk.h"
#include "domain/content/utf8_text.h"
#include "integrations/content/chunk_facts.h"
#include "integrations/content/content_language.h"
#include "integrations/content/content_run.h"

#include <algorithm>

namespace vurn::integrations::content {
namespace {

constexpr std::size_t kMaxFacts = 512;
constexpr std::size_t kMaxTranslationChunksPerMail = 128;
constexpr std::string_view kFactBudgetNote = "详细事实超过展示预算，已保留开头和尾部来源，其他内容请核对原文";

// Shares 64 chunks evenly among the sources, with at least one each: 3 sources get 21 each, 40 get
// 1, and 100 also get 1, so beyond 64 sources the total exceeds 64.
std::size_t chunks_per_source(std::size_t sources) {
  const std::size_t n = std::max<std::size_t>(sources, 1);
  const std::size_t limit = n <= 64 ? 64 / n : 0;
  return std::max<std::size_t>(limit, 1);
}

// Keeps the first 256 and last 256 facts; of 600, those at 256 to 343 go. The cut runs across
// sources, so each coverage record is marked incomplete.
void cap_facts(ContentRun& run) {
  auto& facts = run.state.facts;
  if (facts.size() <= kMaxFacts) return;
  const auto head = static_cast<std::ptrdiff_t>(kMaxFacts / 2);
  facts.erase(facts.begin() + head, facts.end() - head);
  for (auto& coverage : run.state.coverage) {
    coverage.complete = false;
    coverage.notes.emplace_back(kFactBudgetNote);
  }
}

// Counts the chunks of the mail sources only, at most 128 for each mail: one that splits into 130
// adds 128.
std::uint64_t translation_total(const ContentInput& input) {
  std::uint64_t total = 0;
  for (const auto& source : input.sources) {
    if (source.source_kind != domain::model::SourceKind::mail) continue;
    const auto chunks = domain::content::split_text_chunks(split_mail_sender(source).body, input.chunk_bytes);
    total += std::min(chunks.size(), kMaxTranslationChunksPerMail);
  }
  return total;
}

}  // namespace

ContentRun::ContentRun(const ContentInput& in)
    : input(in),
      budget(in.service),
      context{in.db, in.job_id, in.attempt_id, in.input_key, &budget, in.model_call, in.heartbeat},
      style_line(content::style_line(in.style)),
      chunks_per_source(content::chunks_per_source(in.sources.size())) {
  state.input_key = in.input_key;
  state.chunk_bytes = in.chunk_bytes;
  state.stage = domain::model::ContentStage::extracting;
}

boost::asio::awaitable<ContentResult<ContentOutcome>> summarize_content(const ContentInput& input) {
  ContentRun run(input);
  for (const auto& source : input.sources) {
    if (auto read = co_await read_source(run, source); !read) co_return std::unexpected(std::move(read.error()));
  }
  cap_facts(run);
  if (run.gists.empty()) co_return content_failure("没有可理解的正文；未声称已完成摘要");

  auto draft = co_await merge_gists(run);
  if (!draft) co_return std::unexpected(std::move(draft.error()));
  auto final_text = co_await compress_draft(run, std::move(*draft));
  if (!final_text) co_return std::unexpected(std::move(final_text.error()));
  const std::string& summary = *final_text;

  if (auto bad = check_brief(summary, input.output_language, input.sources)) co_return content_failure(*bad);
  // The segments themselves are not kept; the split is made here so that a text it rejects fails
  // the run.
  auto segments =
      domain::content::split_speech_segments(summary, domain::content::speech_segment_limit(input.output_language));
  if (!segments) co_return content_failure(segments.error().message());

  ContentOutcome outcome;
  outcome.content = std::move(run.state);
  outcome.content.extended = domain::content::char_count(summary) > spoken_target(input.output_language);
  outcome.content.stage = domain::model::ContentStage::ready;
  // Has to be read before the presentations are moved out below.
  outcome.content.translation_state = run.mail_presentations.empty() ? domain::model::TranslationState::not_needed
                                                                      : domain::model::TranslationState::pending;
  outcome.content.translation_total = translation_total(input);
  outcome.mail_presentations = std::move(run.mail_presentations);
  outcome.output_language = input.output_language;
  // `summary` refers to this string, so the move must follow its last use, the length check above.
  outcome.summary = std::move(*final_text);
  for (const auto& source : input.sources) outcome.summary_event_ids.push_back(source.id);
  co_return outcome;
}

}  // namespace vurn::integrations::content
