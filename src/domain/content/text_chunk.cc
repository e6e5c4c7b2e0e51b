#include "domain/content/text_chunk.h"

#include <algorithm>

#include "domain/content/link_scheme.h"
#include "domain/content/utf8_text.h"

namespace vurn::domain::content {
namespace {

bool is_chunk_break(char32_t c) {
  return c == U'\n' || c == U';' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1B' ||
         c == U'\uFF1F';
}

// Just after the last break character in the final third of [start, limit),
// else `limit`.
std::size_t break_point(std::string_view text, std::size_t start, std::size_t limit) {
  const std::size_t threshold = start + (limit - start) * 2 / 3;
  std::size_t end = limit;
  for (const Utf8Char& c : Utf8Chars(text.substr(0, limit), start)) {
    if (c.offset >= threshold && is_chunk_break(c.code_point)) end = c.end();
  }
  return end;
}

// Moves a cut at `end` that falls inside a link: back before the link (with
// its bracketed label), or, when the link opens the chunk, forward past it.
std::size_t guard_link(std::string_view text, std::size_t start, std::size_t end) {
  std::size_t word = start;
  for (const Utf8Char& c : Utf8Chars(text.substr(0, end), start)) {
    if (is_whitespace(c.code_point) || c.code_point == U'<' || c.code_point == U'>') {
      word = c.end();
    }
  }
  // The scheme is looked for past the cut too, so that a cut inside the
  // scheme itself is caught.
  const std::string_view tail = text.substr(word);
  const bool in_link = word < end && std::ranges::any_of(kLinkSchemes, [&](std::string_view s) {
                         return starts_with_ascii_lower(tail, s);
                       });
  if (!in_link) return end;

  const std::string_view head = text.substr(start, word - start);
  if (const std::size_t bracket = head.rfind('['); bracket != head.npos) {
    if (head.find("](<", bracket) != head.npos) word = start + bracket;
  }
  if (word > start) return word;

  std::size_t link_end = text.size();
  for (const Utf8Char& c : Utf8Chars(text, end)) {
    if (is_whitespace(c.code_point) || c.code_point == U'>') {
      link_end = c.offset;
      break;
    }
  }
  if (text.substr(link_end).starts_with(">)")) link_end += 2;
  return link_end;
}

TextChunk make_chunk(std::string_view text, std::size_t start, std::size_t end) {
  TextChunk chunk;
  chunk.start = start;
  chunk.end = end;
  chunk.context_start =
      ceil_char_boundary(text, start > kChunkContextBytes ? start - kChunkContextBytes : 0);
  chunk.context_end =
      floor_char_boundary(text, std::min(end + kChunkContextBytes, text.size()));
  chunk.text = text.substr(chunk.context_start, chunk.context_end - chunk.context_start);
  return chunk;
}

}  // namespace

std::vector<TextChunk> split_text_chunks(std::string_view text, std::size_t max_bytes) {
  max_bytes = std::max(max_bytes, kMinChunkBytes);
  const std::size_t n = text.size();
  std::vector<TextChunk> chunks;
  for (std::size_t start = 0; start < n;) {
    // A window of at least kMinChunkBytes loses at most three bytes to the
    // boundary, so every chunk advances.
    const std::size_t limit =
        n - start > max_bytes ? floor_char_boundary(text, start + max_bytes) : n;
    std::size_t end = limit == n ? n : break_point(text, start, limit);
    if (end < n) end = guard_link(text, start, end);
    chunks.push_back(make_chunk(text, start, end));
    start = end;
  }
  return chunks;
}

std::vector<TextChunk> keep_head_and_tail(std::vector<TextChunk> chunks, std::size_t limit) {
  if (chunks.size() <= limit) return chunks;
  const auto head = static_cast<std::ptrdiff_t>(limit / 2);
  const auto tail = static_cast<std::ptrdiff_t>(limit - limit / 2);
  chunks.erase(chunks.begin() + head, chunks.end() - tail);
  return chunks;
}

}  // namespace vurn::domain::content
