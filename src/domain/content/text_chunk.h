#pragma once
// Cutting long texts into pieces of bounded size for AI requests, at line or
// sentence breaks where one lies near the end of the window, never inside a
// link, each piece with some surrounding text as context.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::content {

// Smaller chunk sizes are raised to this.
inline constexpr std::size_t kMinChunkBytes = 256;
// Bytes of context on each side of a chunk.
inline constexpr std::size_t kChunkContextBytes = 180;

// One piece of a text: text[start, end), and in `text` the widened range
// [context_start, context_end).
struct TextChunk {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t context_start = 0;
  std::size_t context_end = 0;
  std::string text;

  friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

// Contiguous chunks covering `text` in order; none for an empty text. A chunk
// holds at most `max_bytes` bytes (at least kMinChunkBytes), except one that
// starts with a link longer than that: it runs to the link's end.
std::vector<TextChunk> split_text_chunks(std::string_view text, std::size_t max_bytes);

// At most `limit` chunks: the first half of the budget from the head of the
// list and the rest from its tail, in list order.
std::vector<TextChunk> keep_head_and_tail(std::vector<TextChunk> chunks, std::size_t limit);

}  // namespace vurn::domain::content
