// Every text rule on random mixes of text, links, multi-byte characters and
// malformed UTF-8: no crash, and every returned position in range and on a
// character boundary.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "domain/content/critical_facts.h"
#include "domain/content/footer_lines.h"
#include "domain/content/link_scheme.h"
#include "domain/content/quote_location.h"
#include "domain/content/sentence_split.h"
#include "domain/content/text_chunk.h"
#include "domain/content/utf8_text.h"

namespace vurn::domain::content {
namespace {

// The pieces are chosen to join into new shapes. A lone lead such as "\xC3" followed by "\x80"
// becomes a valid two-byte character, and "\xE4\xB8" followed by "\x80" a valid three-byte one,
// while "\xED\xA0" stays malformed even then. Likewise "[", "](<", a scheme, ">" and ")" can line
// up as a bracketed link.
constexpr std::array<std::string_view, 34> kFragments = {
    "a",         "word",     " ",        "  ",         "\n",      "\r\n",   ";",
    ".",         "?",        "。",       "！",         "，",      "中",     "é",
    "😀",        "\u3000",   "https://", "HTTP://",    "mailto:", "[",      "](<",
    ">",         ")",        "<",        "\"",         "\xC3",    "\x80",   "\xE4\xB8",
    "\xF0\x9F",  "\xED\xA0", "© 2024",   "unsubscribe", "due",    "7"};

// The fixed seed gives each caller the same 150 texts, so a failure repeats on the next run. The
// values come from % on the raw generator, whose sequence the standard fixes, not from a
// distribution, whose results may differ between libraries. A piece count of 0 yields an empty
// text, which the tests have to accept.
std::vector<std::string> random_texts() {
  std::mt19937 rng(20240611);
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) {
    std::string text;
    const std::size_t pieces = rng() % 500;
    for (std::size_t p = 0; p < pieces; ++p) {
      // Long runs of one fragment make windows without any break.
      const std::string_view f = kFragments[rng() % kFragments.size()];
      // About one draw in eight is repeated 1 to 300 times; the others are added once.
      const std::size_t times = rng() % 8 == 0 ? 1 + rng() % 300 : 1;
      for (std::size_t t = 0; t < times; ++t) text += f;
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// The two ASSERTs come first so that the boundary checks run on offsets inside the text. A failed
// ASSERT returns from this helper, not from the calling test.
void expect_range(std::string_view text, std::size_t start, std::size_t end) {
  ASSERT_LE(start, end);
  ASSERT_LE(end, text.size());
  EXPECT_TRUE(is_char_boundary(text, start)) << start;
  EXPECT_TRUE(is_char_boundary(text, end)) << end;
}

// A leading "[" counts because a bracketed label moves together with its link. The test is
// deliberately loose: it does not look for an address after the label.
bool opens_with_link(std::string_view chunk) {
  if (chunk.starts_with("[")) return true;
  for (std::string_view s : kLinkSchemes) {
    if (starts_with_ascii_lower(chunk, s)) return true;
  }
  return false;
}

TEST(BrokenInputTest, ChunksAreContiguousBoundedAndOnBoundaries) {
  for (const std::string& text : random_texts()) {
    // 0 exercises the raising to the minimum size. 301 is not a multiple of 2, 3 or 4, so its
    // windows often end inside runs of multi-byte characters.
    for (std::size_t max_bytes : {0u, 256u, 301u, 1000u}) {
      const std::size_t window = std::max<std::size_t>(max_bytes, kMinChunkBytes);
      std::size_t at = 0;
      for (const TextChunk& c : split_text_chunks(text, max_bytes)) {
        // Each chunk must start where the last one ended. With the non-empty check below and the
        // final comparison with the text size, this shows that no byte is lost or repeated.
        ASSERT_EQ(c.start, at);
        ASSERT_GT(c.end, c.start);
        expect_range(text, c.start, c.end);
        expect_range(text, c.context_start, c.context_end);
        EXPECT_LE(c.context_start, c.start);
        EXPECT_GE(c.context_end, c.end);
        EXPECT_LE(c.start - c.context_start, kChunkContextBytes);
        EXPECT_LE(c.context_end - c.end, kChunkContextBytes);
        EXPECT_EQ(c.text, text.substr(c.context_start, c.context_end - c.context_start));
        // Only a chunk that opens with a link may be longer than the window, since such a link has
        // no earlier cut to move behind.
        if (c.end - c.start > window) {
          EXPECT_TRUE(opens_with_link(std::string_view(text).substr(c.start)));
        }
        at = c.end;
      }
      // An empty text gives no chunks, so the position stays 0 and still matches.
      EXPECT_EQ(at, text.size());
    }
  }
}

TEST(BrokenInputTest, SentencesFactsAndQuotesStayOnBoundaries) {
  // A second generator with its own seed picks the quotes, so the choice of texts and the choice
  // of quotes do not disturb each other.
  std::mt19937 rng(7);
  for (const std::string& text : random_texts()) {
    std::size_t at = 0;
    for (const ByteRange& r : split_sentence_ranges(text)) {
      ASSERT_GE(r.start, at);
      expect_range(text, r.start, r.end);
      // Whatever lies between two sentences must be whitespace, so the splitter cannot drop
      // visible text unnoticed.
      EXPECT_TRUE(trim(std::string_view(text).substr(at, r.start - at)).empty());
      at = r.end;
    }
    for (const SourceFact& f : critical_source_facts("e", text)) {
      expect_range(text, f.start, f.end);
      EXPECT_EQ(f.quote, text.substr(f.start, f.end - f.start));
    }

    const NormalizedText norm = normalize_for_match(text);
    // There is one offset for each normalised byte plus a closing one equal to the input length,
    // which lets the end of a match be mapped back too.
    ASSERT_EQ(norm.offsets.size(), norm.text.size() + 1);
    EXPECT_TRUE(std::ranges::is_sorted(norm.offsets));
    EXPECT_EQ(norm.offsets.back(), text.size());

    if (text.empty()) continue;
    for (int q = 0; q < 5; ++q) {
      // Both ends are arbitrary byte offsets, so a quote may be empty or begin or end in the
      // middle of a character. The + 1 lets the end reach the end of the text.
      const std::size_t a = rng() % text.size();
      const std::size_t b = a + rng() % (std::min<std::size_t>(text.size() - a, 300) + 1);
      const std::string quote = text.substr(a, b - a);
      if (const auto found = locate_quote(text, quote)) {
        expect_range(text, found->start, found->end);
      } else if (is_char_boundary(text, a) && is_char_boundary(text, b)) {
        // A quote cut on boundaries may be missed only if it is blank. For a quote cut inside a
        // character, either answer is accepted as long as a returned range is valid.
        EXPECT_TRUE(trim(quote).empty()) << "a quote taken from the text must be found";
      }
    }
  }
}

TEST(BrokenInputTest, FooterLinesAreTrimmedLinesOfTheText) {
  for (const std::string& text : random_texts()) {
    for (const std::string& line : footer_lines(text)) {
      EXPECT_FALSE(line.empty());
      EXPECT_EQ(trim(line), line);
      EXPECT_NE(text.find(line), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vurn::domain::content
