/*
 * Maps a quote back to the byte range it covers in a text. Exact searches on the raw bytes come
 * first; when they fail, both sides are normalised, and a match found there is carried back
 * through the offset table built beside the normalised text. Either way the range starts and ends
 * on character boundaries of the original text.
 */
#include "domain/content/quote_location.h"

#include "domain/content/utf8_text.h"

namespace vurn::domain::content {
namespace {

bool is_cjk_punctuation(char32_t c) {
  switch (c) {
    case U'\uFF01':
    case U'\uFF08':
    case U'\uFF09':
    case U'\uFF0C':
    case U'\uFF1A':
    case U'\uFF1B':
    case U'\uFF1F':
    case U'\u3001':
    case U'\u3002':
    case U'\u3010':
    case U'\u3011':
      return true;
    default:
      return false;
  }
}

// The first occurrence of `needle` whose both ends are character boundaries of
// `text`; in well-formed text that is simply the first occurrence.
std::optional<ByteRange> find_on_boundaries(std::string_view text, std::string_view needle) {
  // Moving on by one byte, not by the needle's length, also tries occurrences that overlap a
  // rejected one.
  for (std::size_t at = text.find(needle); at != text.npos; at = text.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if (is_char_boundary(text, at) && is_char_boundary(text, end)) return ByteRange{at, end};
  }
  return std::nullopt;
}

}  // namespace

NormalizedText normalize_for_match(std::string_view text) {
  NormalizedText out;
  out.text.reserve(text.size());
  out.offsets.reserve(text.size() + 1);
  bool in_run = false;
  std::size_t run_start = 0;
  bool wrote_any = false;
  bool last_was_cjk = false;
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (is_whitespace(c.code_point)) {
      if (!in_run) run_start = c.offset;
      in_run = true;
      continue;
    }
    const bool cjk = is_cjk_punctuation(c.code_point);
    // A run is written only once a later character shows it is an inner one: "a  b" becomes "a b"
    // with offsets 0, 1, 3 and the closing 4.
    if (in_run && wrote_any && !last_was_cjk && !cjk) {
      out.text.push_back(' ');
      out.offsets.push_back(run_start);
    }
    in_run = false;
    out.text.append(text.substr(c.offset, c.size));
    // One entry per byte, not per character, keeps indexes into text and offsets in step.
    for (std::size_t i = c.offset; i < c.end(); ++i) out.offsets.push_back(i);
    wrote_any = true;
    last_was_cjk = cjk;
  }
  out.offsets.push_back(text.size());
  return out;
}

std::optional<ByteRange> locate_quote(std::string_view text, std::string_view quote) {
  const std::string_view trimmed = trim(quote);
  if (trimmed.empty()) return std::nullopt;
  if (auto exact = find_on_boundaries(text, quote)) return exact;
  if (auto exact = find_on_boundaries(text, trimmed)) return exact;

  const NormalizedText norm_text = normalize_for_match(text);
  const NormalizedText norm_quote = normalize_for_match(trimmed);
  if (norm_quote.text.empty()) return std::nullopt;
  const std::size_t at = norm_text.text.find(norm_quote.text);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = norm_text.offsets[at];
  // The end is where the next kept byte came from, or the text's length when the match reaches the
  // end.
  const std::size_t end = norm_text.offsets[at + norm_quote.text.size()];
  if (start > end || end > text.size() || !is_char_boundary(text, start) ||
      !is_char_boundary(text, end)) {
    return std::nullopt;
  }
  return ByteRange{start, end};
}

}  // namespace vurn::domain::content
