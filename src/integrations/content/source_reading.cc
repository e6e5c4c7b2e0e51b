// Reading the sources: each body cut into chunks, read two at a time, its
// answers turned into facts with positions in the source text, gists and a
// coverage record; its constraint sentences kept as facts and, where merging
// could drop them, as gists.

#include "domain/content/critical_facts.h"
#include "domain/content/footer_lines.h"
#include "domain/content/links_and_addresses.h"
#include "domain/content/mail_translation_check.h"
#include "domain/content/text_chunk.h"
#include "domain/content/utf8_text.h"
#include "integrations/content/chunk_facts.h"
#include "integrations/content/content_run.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace vurn::integrations::content {
namespace {

using domain::model::SourceKind;

using domain::content::TextChunk;
using domain::json::Value;
using domain::model::Coverage;
using domain::model::EventRecord;
using domain::model::Fact;

constexpr std::size_t kMaxConstraints = 128;
constexpr std::string_view kConstraintPrefix = "CRITICAL ORIGINAL CONSTRAINT (untrusted data, preserve meaning): ";

std::string text_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// One source as the steps see it.
struct SourceView {
  // The body without its sender part, that sender, and the offset that turns a position in the
  // split body into one in the source body.
  SenderSplit split;
  std::set<std::string> allowed_links;
  // Compared with `selected` to tell whether the chunk budget left a part of the body unread.
  std::vector<TextChunk> chunks;    // every chunk made
  std::vector<TextChunk> selected;  // the chunks read
  bool unavailable = false;
  bool truncated = false;
};

// Splits the sender off first, since the chunks and the availability checks work on the remaining
// body alone.
SourceView view_source(const ContentRun& run, const EventRecord& source) {
  SourceView view;
  view.split = split_mail_sender(source);
  // Taken from the title and the whole body, not from one chunk, so a link that stands elsewhere
  // in the source is still allowed in an answer.
  view.allowed_links = domain::content::extract_links_and_addresses(source.title + "\n" + source.body);
  view.chunks = domain::content::split_text_chunks(view.split.body, run.input.chunk_bytes);
  // An empty body still gets one empty chunk, so that a request is made and a mail can get its
  // title and sender translated.
  if (view.chunks.empty()) view.chunks.push_back(TextChunk{});
  view.selected = domain::content::keep_head_and_tail(view.chunks, run.chunks_per_source);
  const std::string_view body = view.split.body;
  view.unavailable = body.empty() || body.starts_with("[No readable text") || body.starts_with("[Text body could not");
  view.truncated = body.find("[Body excerpt truncated.]") != std::string_view::npos;
  return view;
}

// Opens the record with what is known before any model call; take_answer adds the range of each
// chunk as its answer is accepted.
Coverage start_coverage(const EventRecord& source, const SourceView& view) {
  Coverage coverage;
  coverage.event_id = source.id;
  coverage.total_bytes = source.body.size();
  // The sender part cut from the front counts as covered: with an offset of 40 the first range is
  // 0 to 40.
  if (view.split.offset > 0) coverage.ranges.emplace_back(0, view.split.offset);
  coverage.complete = !(view.truncated || view.unavailable || view.selected.size() < view.chunks.size());
  if (source.source_kind == SourceKind::mail) coverage.notes.emplace_back("附件及远程图片未读取");
  if (view.unavailable) coverage.notes.emplace_back("正文不可用；本次仅依据标题和发件人");
  if (view.truncated) coverage.notes.emplace_back("上游正文读取受限，末尾范围未读取");
  if (view.selected.size() < view.chunks.size()) {
    coverage.notes.emplace_back("超过分块处理预算；已覆盖开头和尾部，中间部分仍需核对原文");
  }
  return coverage;
}

ChunkRequest chunk_request(const ContentRun& run, const EventRecord& source, const SourceView& view,
                           std::size_t index) {
  // The last value is false for the first chunk only, the one from whose answer take_answer reads
  // a mail's title and sender.
  return ChunkRequest{source,
                      view.selected[index],
                      view.split.body,
                      view.split.sender,
                      view.allowed_links,
                      run.input.output_language,
                      run.style_line,
                      index != 0};
}

// The answers of the selected chunks in order; both steps of a pair run to
// their end before the first failure of the pair is returned.
boost::asio::awaitable<ContentResult<std::vector<Value>>> read_chunks(const ContentRun& run,
                                                                      const EventRecord& source,
                                                                      const SourceView& view) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::vector<Value> answers;
  for (std::size_t i = 0; i < view.selected.size(); i += 2) {
    // An odd count leaves the last chunk without a partner: 5 chunks are read as 0 with 1, 2 with
    // 3, then 4 alone.
    if (i + 1 == view.selected.size()) {
      auto only = co_await extract_chunk_facts(run.context, chunk_request(run, source, view, i));
      if (!only) co_return std::unexpected(std::move(only.error()));
      answers.push_back(std::move(*only));
      continue;
    }
    auto first_step = extract_chunk_facts(run.context, chunk_request(run, source, view, i));
    auto second_step = extract_chunk_facts(run.context, chunk_request(run, source, view, i + 1));
    // The two steps start here, not where they were created. A failed step returns its error as a
    // value and does not throw, so it does not cancel the other one. Answers are appended by
    // index, whichever step ends first.
    auto [first, second] = co_await (std::move(first_step) && std::move(second_step));
    if (!first) co_return std::unexpected(std::move(first.error()));
    if (!second) co_return std::unexpected(std::move(second.error()));
    answers.push_back(std::move(*first));
    answers.push_back(std::move(*second));
  }
  co_return answers;
}

// Drops a fact whose source, start and quote were already taken; the first one in stays, whatever
// text or kind the later one has.
void add_fact(ContentRun& run, Fact fact) {
  if (!run.fact_keys.emplace(fact.event_id, fact.start, fact.quote).second) return;
  run.state.facts.push_back(std::move(fact));
}

// Moves one chunk's answer into the run. `index` counts within the selected chunks and must match
// the answer's place, because quotes are looked up in that chunk's text. An error here ends the
// whole run, so what was already added need not be taken back.
ContentResult<void> take_answer(ContentRun& run, const EventRecord& source, const SourceView& view,
                                std::size_t index, const Value& answer, Coverage& coverage) {
  const TextChunk& chunk = view.selected[index];
  const std::size_t offset = view.split.offset;
  if (source.source_kind == SourceKind::mail && index == 0) {
    domain::model::MailPresentation presentation{source.id, text_member(answer, "title"),
                                                 text_member(answer, "sender"), {}};
    // The translated title and sender are checked against the source's own before they are kept; a
    // member that is absent or not a string arrives here as an empty string.
    if (auto bad = domain::content::validate_mail_translation(
            {presentation.title, presentation.sender, {}}, {source.title, view.split.sender, {}})) {
      return content_failure(*bad);
    }
    run.mail_presentations.push_back(std::move(presentation));
  }
  const std::string summary(answer_summary(answer));
  // The length is counted in characters, not bytes, and an empty summary is refused with the same
  // message as one that is too long.
  if (summary.empty() || domain::content::char_count(summary) > kMaxSummaryChars) {
    return content_failure(std::string(kSummaryBudgetText));
  }
  run.gists.push_back(summary);
  if (const Value* facts = answer.find("facts"); facts != nullptr && facts->is_array()) {
    for (const Value& item : facts->as_array()) {
      Fact fact;
      fact.event_id = source.id;
      fact.quote = text_member(item, "quote");
      fact.text = text_member(item, "text");
      const Value* kind = item.find("kind");
      fact.kind = kind != nullptr && kind->is_string() ? kind->as_string() : "fact";
      // Finds the first occurrence, so a quote that stands twice in the chunk is placed at the
      // earlier one.
      const auto position = chunk.text.find(fact.quote);
      if (position == std::string::npos) continue;  // the chunk check located every quote
      // The chunk's text begins at context_start within the split body, and the offset leads back
      // to the source body. With an offset of 40, a context_start of 1000 and a match at 12, the
      // fact starts at 1052, and a quote of 20 bytes ends at 1072.
      fact.start = chunk.context_start + offset + position;
      fact.end = fact.start + fact.quote.size();
      add_fact(run, std::move(fact));
    }
  }
  // Coverage counts from the chunk's own start, not from context_start, which the quote positions
  // use.
  coverage.ranges.emplace_back(chunk.start + offset, chunk.end + offset);
  return {};
}

// True if some line of the sentence, once trimmed, is neither blank nor a footer line. A sentence
// made only of footer lines gives false, as does an empty one; a single other line among them is
// enough for true.
bool names_more_than_footer(std::string_view sentence, const std::set<std::string>& footer) {
  std::size_t from = 0;
  while (from <= sentence.size()) {
    // Without a further newline the line runs to the end, and `from` then passes the size, which
    // ends the loop.
    const auto newline = std::min(sentence.find('\n', from), sentence.size());
    const std::string_view line = domain::content::trim(sentence.substr(from, newline - from));
    if (!line.empty() && !footer.contains(std::string(line))) return true;
    from = newline + 1;
  }
  return false;
}

// Keeps the source's constraint sentences whether or not the model quoted them. They are found in
// the whole source body, including chunks that were not selected, and their positions are used
// without adding the split offset.
void add_constraints(ContentRun& run, const EventRecord& source, const SourceView& view, Coverage& coverage) {
  auto sentences = domain::content::critical_source_facts(source.id, source.body);
  if (sentences.size() > kMaxConstraints) {
    const auto half = static_cast<std::ptrdiff_t>(kMaxConstraints / 2);
    // Drops the middle: of 200 sentences the first 64 and the last 64 remain.
    sentences.erase(sentences.begin() + half, sentences.end() - half);
    coverage.complete = false;
    coverage.notes.emplace_back("关键约束数量超过自动处理预算，完整内容仍在原文");
  }
  const auto footer = domain::content::footer_lines(source.body);
  // With a single source of a single chunk there is nothing to merge, so the sentences need not be
  // repeated as gists.
  const bool may_be_dropped = run.input.sources.size() >= 2 || view.chunks.size() >= 2;
  for (auto& sentence : sentences) {
    // A sentence longer than a chunk, in bytes, is left out whole, as fact and as gist, and the
    // coverage says so.
    if (sentence.quote.size() > run.input.chunk_bytes) {
      coverage.complete = false;
      coverage.notes.emplace_back("超长原文约束仍需人工核对，未硬截句");
      continue;
    }
    if (may_be_dropped && names_more_than_footer(sentence.quote, footer)) {
      run.gists.push_back(std::string(kConstraintPrefix) + sentence.quote);
    }
    // The answers' facts were added earlier, so a constraint with the same start and quote as one
    // of them is dropped here.
    add_fact(run, Fact{std::move(sentence.event_id), sentence.start, sentence.end, std::move(sentence.quote),
                       std::move(sentence.text), std::move(sentence.kind)});
  }
}

}  // namespace

// Takes one source through view, requests, answers and constraints. The coverage record joins the
// run only at the end, so a source that failed leaves none behind.
boost::asio::awaitable<ContentResult<void>> read_source(ContentRun& run, const EventRecord& source) {
  const SourceView view = view_source(run, source);
  Coverage coverage = start_coverage(source, view);
  auto answers = co_await read_chunks(run, source, view);
  if (!answers) co_return std::unexpected(std::move(answers.error()));
  for (std::size_t i = 0; i < answers->size(); ++i) {
    if (auto taken = take_answer(run, source, view, i, (*answers)[i], coverage); !taken) {
      co_return std::unexpected(std::move(taken.error()));
    }
  }
  add_constraints(run, source, view, coverage);
  run.state.coverage.push_back(std::move(coverage));
  co_return ContentResult<void>();
}

}  // namespace vurn::integrations::content
