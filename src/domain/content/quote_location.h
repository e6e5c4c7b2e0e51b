#pragma once
// Finding a passage quoted by an AI service in the text it was taken from,
// tolerating differences in whitespace.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/content/byte_range.h"

namespace vurn::domain::content {

// A text with its whitespace runs collapsed, and for each of its bytes the
// offset of the input byte it came from; `offsets` has one more entry, the
// input's length, so that the end of a match maps back too.
struct NormalizedText {
  std::string text;
  std::vector<std::size_t> offsets;
};

// Drops leading and trailing whitespace, collapses every inner run to one
// space, and drops that space next to full-width CJK punctuation.
NormalizedText normalize_for_match(std::string_view text);

// The byte range of `quote` in `text`: an exact match first, then the trimmed
// quote, then a match with whitespace normalised on both sides. Case matters.
// A quote that is empty after trimming is never found.
std::optional<ByteRange> locate_quote(std::string_view text, std::string_view quote);

}  // namespace vurn::domain::content
