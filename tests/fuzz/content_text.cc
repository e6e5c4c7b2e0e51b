// The content text rules: sentences, chunks and quoted passages are ranges
// of the text on character boundaries, chunks cover it in order, and a
// located quote is found where it stands. Input: the text, a NUL byte, the
// quote; the first byte also sizes the chunks.

#include <string>

#include "domain/content/control_character.h"
#include "domain/content/critical_facts.h"
#include "domain/content/footer_lines.h"
#include "domain/content/quote_location.h"
#include "domain/content/sentence_split.h"
#include "domain/content/text_chunk.h"
#include "domain/content/utf8_text.h"
#include "domain/text/utf8.h"
#include "fuzz_target.h"

using vurn::fuzz::require;
namespace content = vurn::domain::content;

namespace {

bool is_range_of(std::string_view text, std::size_t start, std::size_t end) {
  return start <= end && end <= text.size() && content::is_char_boundary(text, start) &&
         content::is_char_boundary(text, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max_bytes = 200 + std::size_t{data[0]} * 8;
  const auto [text, quote] = vurn::fuzz::split_at_nul(vurn::fuzz::as_text(data + 1, size - 1));

  for (const content::ByteRange& r : content::split_sentence_ranges(text)) {
    require(is_range_of(text, r.start, r.end), "a sentence is a range of the text");
  }
  (void)content::split_sentences(text);

  const std::vector<content::TextChunk> chunks = content::split_text_chunks(text, max_bytes);
  std::size_t covered = 0;
  for (const content::TextChunk& c : chunks) {
    require(c.start == covered && is_range_of(text, c.start, c.end), "chunks cover the text in order");
    require(c.context_start <= c.start && c.end <= c.context_end &&
                is_range_of(text, c.context_start, c.context_end),
            "a chunk's context surrounds it");
    covered = c.end;
  }
  require(covered == text.size(), "chunks cover the whole text");
  require(content::keep_head_and_tail(chunks, 3).size() <= 3, "at most the chunks asked for");

  const content::NormalizedText normalized = content::normalize_for_match(text);
  require(normalized.offsets.size() == normalized.text.size() + 1, "one offset per byte and the end");
  if (auto found = content::locate_quote(text, quote)) {
    require(is_range_of(text, found->start, found->end), "a quote is a range of the text");
  }
  // Matches count on character boundaries only, which valid UTF-8 ensures.
  if (!quote.empty() && text.find(quote) != std::string_view::npos &&
      content::trim(quote).size() == quote.size() && vurn::domain::text::is_valid_utf8(text) &&
      vurn::domain::text::is_valid_utf8(quote)) {
    auto found = content::locate_quote(text, quote);
    require(found.has_value(), "a quote that stands in the text is found");
    require(text.substr(found->start, found->end - found->start) == quote, "it is found where it stands");
  }

  (void)content::footer_lines(text);
  (void)content::critical_source_facts("event", text);
  (void)content::contains_control_character(text);
  return 0;
}
