/*
 * Checks how long text is cut into chunks for a byte limit, how each chunk is widened with
 * context, and how a list of chunks is thinned. Most cases compare just the end offsets, which
 * describe the whole split because chunks follow one another without gaps. The cut prefers a late
 * break, steps back from the middle of a character and keeps links in one piece.
 */
#include "domain/content/text_chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::domain::content {
namespace {

using Ends = std::vector<std::size_t>;

std::string rep(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each end is also the start of the next chunk, and the first chunk starts at 0, so the ends alone
// fix the split.
Ends chunk_ends(std::string_view text, std::size_t max_bytes) {
  Ends ends;
  for (const TextChunk& c : split_text_chunks(text, max_bytes)) ends.push_back(c.end);
  return ends;
}

struct ChunkCase {
  const char* name;
  std::string text;
  std::size_t max_bytes;
  // The last end equals the text length; an empty text has no ends at all.
  Ends ends;
};

void expect_ends(const std::vector<ChunkCase>& cases) {
  for (const ChunkCase& c : cases) {
    EXPECT_EQ(chunk_ends(c.text, c.max_bytes), c.ends) << c.name;
  }
}

// With a window of 256, a break at byte 170 is used and gives a cut at 171, but one at 169 is too
// early and the window is filled to 256. Of several usable breaks the last wins: ";" at 180 loses
// to the line feed at 220. The break stays in the chunk it ends, so the three-byte "。" at 200
// gives 203.
TEST(SplitTextChunksTest, CutsAtBreaksInTheLastThirdOfTheWindow) {
  expect_ends({
      {"empty", "", 256, {}},
      {"shorter than a window", "hello", 256, {5}},
      {"exactly one window", rep("a", 256), 256, {256}},
      {"no breaks", rep("a", 1000), 256, {256, 512, 768, 1000}},
      {"wider window", rep("a", 1000), 400, {400, 800, 1000}},
      {"line feed after the threshold", rep("a", 200) + "\n" + rep("a", 799), 256,
       {201, 457, 713, 969, 1000}},
      {"line feed before the threshold", rep("a", 100) + "\n" + rep("a", 899), 256,
       {256, 512, 768, 1000}},
      {"break at the threshold", rep("a", 170) + "\n" + rep("a", 229), 256, {171, 400}},
      {"break just below the threshold", rep("a", 169) + "\n" + rep("a", 230), 256, {256, 400}},
      {"last break wins", rep("a", 180) + ";" + rep("a", 39) + "\n" + rep("a", 179), 256,
       {221, 400}},
      {"full-width break stays in the chunk", rep("a", 200) + "。" + rep("a", 197), 256,
       {203, 400}},
      {"whitespace is no break", rep("a", 200) + " " + rep("a", 199), 256, {256, 400}},
  });
}

// A cut moves back, never forward, so a chunk does not exceed the limit. With 255 letters before
// "é", byte 256 is its second byte and the chunk ends at 255. For three-byte characters 255 is the
// largest multiple of 3 within 256.
TEST(SplitTextChunksTest, NeverCutsInsideACharacter) {
  expect_ends({
      {"two-byte character across the limit", rep("a", 255) + "é" + rep("a", 100), 256,
       {255, 357}},
      {"three-byte character across the limit", rep("a", 254) + "中" + rep("a", 100), 256,
       {254, 357}},
      {"all three-byte characters", rep("中", 200), 256, {255, 510, 600}},
      {"four-byte characters on the limit", rep("😀", 100), 256, {256, 400}},
      {"four-byte character across the limit", rep("a", 253) + "😀" + rep("a", 100), 256,
       {253, 357}},
  });
}

TEST(SplitTextChunksTest, SizesBelowTheMinimumAreRaised) {
  const std::string text = rep("a", 1000);
  EXPECT_EQ(chunk_ends(text, 0), (Ends{256, 512, 768, 1000}));
  EXPECT_EQ(chunk_ends(text, 10), (Ends{256, 512, 768, 1000}));
  // The cast gives the largest size_t. It must act as no limit, without the window's end wrapping
  // round to a small offset.
  EXPECT_EQ(chunk_ends(text, static_cast<std::size_t>(-1)), (Ends{1000}));
}

// If the cut would fall inside a link, the chunk ends where the link starts. In the first case the
// link covers 241 to 361, so 256 becomes 241. A ";" inside the link is no break, and a cut within
// the scheme itself counts as inside. A bracketed label moves along only when an address follows
// it; "[note]" stays behind and the cut lands at 208.
TEST(SplitTextChunksTest, MovesLinksWholeToTheNextChunk) {
  const std::string link = "https://example.com/" + rep("b", 100);
  expect_ends({
      {"cut inside a link", rep("a", 240) + " " + link, 256, {241, 361}},
      {"upper-case scheme", rep("a", 240) + " HTTPS://EXAMPLE.COM/" + rep("b", 100), 256,
       {241, 361}},
      {"mailto", rep("a", 240) + " mailto:someone@example.com" + rep("b", 100), 256,
       {241, 367}},
      {"break character inside a link", rep("a", 200) + " https://x.example/?a=1;b=2" +
           rep("c", 100), 256, {201, 327}},
      {"cut inside the scheme", rep("a", 250) + " https://example.com", 256, {251, 270}},
      {"link after angle bracket", rep("a", 240) + "<" + link + ">", 256, {241, 362}},
      {"link ended before the cut", rep("a", 100) + " https://e.com " + rep("b", 200), 256,
       {256, 315}},
      {"break before the link", rep("a", 200) + "\n" + link, 256, {201, 321}},
      {"bracketed label moves with its link",
       rep("a", 200) + " [label](<https://example.com/" + rep("p", 100) + ">)", 256,
       {201, 332}},
      {"bracket without an address", rep("a", 200) + " [note] " + link, 256, {208, 328}},
  });
}

// A link at the start of a chunk cannot be moved further, so it runs past the window: 8 scheme
// bytes and 400 more give a chunk of 408. The closing ">" is included only together with ")", as
// in the 315-byte case; a lone ">" goes to the next chunk.
TEST(SplitTextChunksTest, LinkOpeningAChunkRunsToItsEnd) {
  expect_ends({
      {"bare link", "https://" + rep("x", 400) + " tail", 256, {408, 413}},
      {"link to the end of the text", "https://" + rep("x", 400), 256, {408}},
      {"angle-bracket link with its closing parenthesis",
       "[l](<https://" + rep("x", 300) + ">) tail", 256, {315, 320}},
      {"closing bracket without parenthesis", "https://" + rep("x", 300) + "> more", 256,
       {308, 314}},
      {"link after a previous chunk", rep("a", 240) + " https://" + rep("x", 400) + " end", 256,
       {241, 649, 653}},
  });
}

// The context adds up to 180 bytes on each side: chunk 1 covers 256 to 512 and its context 76 to
// 692. At either end of the text it is clipped, to 0 and to 1000.
TEST(SplitTextChunksTest, ContextWidensEachChunkOnCharacterBoundaries) {
  const std::string ascii = rep("a", 1000);
  const std::vector<TextChunk> chunks = split_text_chunks(ascii, 256);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].context_start, 0u);
  EXPECT_EQ(chunks[0].context_end, 436u);
  EXPECT_EQ(chunks[1].context_start, 76u);
  EXPECT_EQ(chunks[1].context_end, 692u);
  EXPECT_EQ(chunks[3].context_start, 588u);
  EXPECT_EQ(chunks[3].context_end, 1000u);
  EXPECT_EQ(chunks[1].text, ascii.substr(76, 616));

  // 中 at 75..78 and at 435..438: both context edges fall inside one.
  const std::string text = rep("a", 75) + "中" + rep("a", 357) + "中" + rep("a", 200);
  const std::vector<TextChunk> mixed = split_text_chunks(text, 256);
  ASSERT_GE(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].end, 256u);
  EXPECT_EQ(mixed[0].context_end, 435u);
  EXPECT_EQ(mixed[1].start, 256u);
  EXPECT_EQ(mixed[1].context_start, 78u);
  EXPECT_EQ(mixed[1].text, text.substr(78, mixed[1].context_end - 78));
}

// The head gets half the limit rounded down and the tail the rest: 5 keeps two and three, and 1
// keeps just the last chunk. A limit at or above the count returns the list as it is, with no
// chunk taken twice.
TEST(KeepHeadAndTailTest, KeepsHalfFromEachEnd) {
  std::vector<TextChunk> chunks;
  for (std::size_t i = 0; i < 10; ++i) chunks.push_back({i, i + 1, i, i + 1, std::to_string(i)});
  const auto kept = [&](std::size_t limit) {
    std::vector<std::string> names;
    for (const TextChunk& c : keep_head_and_tail(chunks, limit)) names.push_back(c.text);
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(kept(5), (Names{"0", "1", "7", "8", "9"}));
  EXPECT_EQ(kept(4), (Names{"0", "1", "8", "9"}));
  EXPECT_EQ(kept(1), (Names{"9"}));
  EXPECT_EQ(kept(0), Names{});
  EXPECT_EQ(kept(10).size(), 10u);
  EXPECT_EQ(kept(128).size(), 10u);
}

}  // namespace
}  // namespace vurn::domain::content
