/*
 * Cuts a text after its sentence ends, passing over those inside links. The links are found first,
 * as ranges in text order; a single walk over the characters then advances through that list
 * alongside the text. The string form only copies out the ranges that the range form yields.
 */
#include "domain/content/sentence_split.h"

#include <algorithm>
#include <array>

#include "domain/content/link_scheme.h"
#include "domain/content/utf8_text.h"

namespace vurn::domain::content {
namespace {

bool ends_link(char32_t c) { return is_whitespace(c) || c == U'"' || c == U'<' || c == U'>'; }

// Every link, in text order: from a scheme to the first character that ends it.
std::vector<ByteRange> find_links(std::string_view text) {
  std::vector<ByteRange> links;
  // Holds the next hit of each scheme, or npos when none is left. A hit is searched for again only
  // when pos has passed it, which saves rescanning the text for each link.
  std::array<std::size_t, kLinkSchemes.size()> next{};
  for (std::size_t i = 0; i < kLinkSchemes.size(); ++i) next[i] = text.find(kLinkSchemes[i]);
  std::size_t pos = 0;
  while (true) {
    for (std::size_t i = 0; i < kLinkSchemes.size(); ++i) {
      if (next[i] != text.npos && next[i] < pos) next[i] = text.find(kLinkSchemes[i], pos);
    }
    // npos is the largest value, so it is the minimum only when no scheme has a hit left.
    const std::size_t start = *std::ranges::min_element(next);
    if (start == text.npos) break;
    std::size_t end = text.size();
    for (const Utf8Char& c : Utf8Chars(text, start)) {
      if (ends_link(c.code_point)) {
        end = c.offset;
        break;
      }
    }
    links.push_back({start, end});
    pos = end;
  }
  return links;
}

bool is_sentence_end(std::string_view text, const Utf8Char& c) {
  switch (c.code_point) {
    case U'\n':
    case U'!':
    case U';':
    case U'?':
    case U'\uFF01':
    case U'\uFF1B':
    case U'\uFF1F':
    case U'\u3002':
      return true;
    case U'.':
      // A full stop counts only before whitespace or the end of the text: "3.14" stays whole,
      // "Yes. No" is cut after the stop.
      return c.end() == text.size() || is_whitespace(decode_char(text, c.end()).code_point);
    default:
      return false;
  }
}

}  // namespace

std::vector<ByteRange> split_sentence_ranges(std::string_view text) {
  std::vector<ByteRange> pieces;
  const auto emit = [&](std::size_t start, std::size_t end) {
    if (!trim(text.substr(start, end - start)).empty()) pieces.push_back({start, end});
  };
  const std::vector<ByteRange> links = find_links(text);
  auto link = links.begin();
  std::size_t piece_start = 0;
  for (const Utf8Char& c : Utf8Chars(text)) {
    while (link != links.end() && link->end <= c.offset) ++link;
    const bool in_link = link != links.end() && link->start <= c.offset;
    if (in_link || !is_sentence_end(text, c)) continue;
    emit(piece_start, c.end());
    // This moves on even when emit dropped a blank piece, so the ranges can have gaps between
    // them.
    piece_start = c.end();
  }
  emit(piece_start, text.size());
  return pieces;
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  for (const ByteRange& r : split_sentence_ranges(text)) {
    sentences.emplace_back(text.substr(r.start, r.end - r.start));
  }
  return sentences;
}

}  // namespace vurn::domain::content
