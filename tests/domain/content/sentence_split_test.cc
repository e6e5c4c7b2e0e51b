/*
 * Checks where text is cut into sentences and which of those sentences are kept as critical facts.
 * Ranges are byte offsets into the input; blank pieces are left out, so ranges need not touch. The
 * fact tests build on the same cuts, which is why their expected quotes carry leading spaces.
 */
#include "domain/content/sentence_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/content/critical_facts.h"

namespace vurn::domain::content {
namespace {

using Pieces = std::vector<std::string>;

TEST(SplitSentencesTest, CutsAfterSentenceEnds) {
  struct Case {
    const char* name;
    std::string text;
    Pieces expected;
  };
  // A full stop ends a sentence only before whitespace or at the end of the text, so "3.5" stays
  // whole and "..." is cut after its last point. Whitespace after a cut opens the next piece, as
  // in " Two!". A line feed also cuts and stays with its line; a piece holding nothing but
  // whitespace, such as the second line feed, is dropped.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"whitespace only", "  \n\t \u3000", {}},
      {"plain", "One. Two! Three? Four", {"One.", " Two!", " Three?", " Four"}},
      {"point before a digit", "It costs 3.5 kg. Done", {"It costs 3.5 kg.", " Done"}},
      {"point at the end", "End.", {"End."}},
      {"ellipsis", "Wait... what?", {"Wait...", " what?"}},
      {"point before wide space", "好.\u3000下", {"好.", "\u3000下"}},
      {"cjk", "你好。今天好吗？是的！对；", {"你好。", "今天好吗？", "是的！", "对；"}},
      {"blank lines skipped", "Line one\n\nLine two", {"Line one\n", "Line two"}},
      {"leading whitespace kept", "a;\n  b;", {"a;", "  b;"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_sentences(c.text), c.expected) << c.name;
  }
}

TEST(SplitSentencesTest, KeepsLinksWhole) {
  struct Case {
    const char* name;
    std::string text;
    Pieces expected;
  };
  // Marks inside a link do not cut. The link lasts until whitespace or a closing quote, so in the
  // href case "?" and ";" are passed over, while the ";" after "go" cuts again.
  const std::vector<Case> cases = {
      {"query in a link",
       "Visit https://example.com/a?b=1;c=2 now. Then stop.",
       {"Visit https://example.com/a?b=1;c=2 now.", " Then stop."}},
      {"link ends at a quote",
       "<a href=\"https://x.y/?q;r\">go;</a>",
       {"<a href=\"https://x.y/?q;r\">go;", "</a>"}},
      {"mailto", "mailto:a@b.c;x next", {"mailto:a@b.c;x next"}},
      {"two links", "http://a.b/?x;y and https://c.d/!z end!",
       {"http://a.b/?x;y and https://c.d/!z end!"}},
      {"point ending a link at the end", "see https://a.b/c.", {"see https://a.b/c."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_sentences(c.text), c.expected) << c.name;
  }
}

TEST(SplitSentencesTest, RangesAndSkippedWhitespaceMakeUpTheText) {
  // The ranges are 0 to 8, 10 to 18 and 20 to 26. The gaps hold the two line feeds and then the
  // tab and line feed.
  const std::string text = "  First.\n\n Second;\t\nthird ";
  const std::vector<ByteRange> ranges = split_sentence_ranges(text);
  std::size_t at = 0;
  for (const ByteRange& r : ranges) {
    // Checked first because the subtraction below is unsigned and would wrap if ranges overlapped.
    ASSERT_LE(at, r.start);
    EXPECT_EQ(text.substr(at, r.start - at).find_first_not_of(" \t\n"), std::string::npos);
    at = r.end;
  }
  EXPECT_EQ(split_sentences(text), (Pieces{"  First.", " Second;", "third "}));
}

// A sentence is kept for a digit ("Room 7") or a condition word ("before", "NOT", "if", "截止"),
// whatever its letter case. The two thank-you sentences have neither and are dropped.
TEST(CriticalSourceFactsTest, KeepsSentencesWithNumbersAndConditions) {
  const std::string text =
      "Thank you for your help. Please reply before Friday.\nRoom 7 is free. "
      "Do NOT enter. Call if needed. 请在截止日期前提交。谢谢。";
  const std::vector<SourceFact> facts = critical_source_facts("ev-1", text);
  std::vector<std::string> quotes;
  for (const SourceFact& f : facts) {
    quotes.push_back(f.quote);
    EXPECT_EQ(f.event_id, "ev-1");
    EXPECT_EQ(f.kind, "critical_source");
    EXPECT_EQ(f.text, f.quote);
    // The offsets must cut exactly the quote out of the source, leading space included.
    EXPECT_EQ(text.substr(f.start, f.end - f.start), f.quote);
  }
  EXPECT_EQ(quotes, (std::vector<std::string>{" Please reply before Friday.", "Room 7 is free.",
                                              " Do NOT enter.", " Call if needed.",
                                              " 请在截止日期前提交。"}));
}

// Equal sentences must keep their own places. The first covers 0 to 6; the second starts at the
// space at 6 and ends at 13. Texts without a number or condition give no facts.
TEST(CriticalSourceFactsTest, RangesPointAtRepeatedSentencesInOrder) {
  const std::string text = "Pay 5. Pay 5. Thanks.";
  const std::vector<SourceFact> facts = critical_source_facts("e", text);
  // Stops the test before the indexing below could read past a shorter result.
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].start, 0u);
  EXPECT_EQ(facts[0].end, 6u);
  EXPECT_EQ(facts[1].start, 6u);
  EXPECT_EQ(facts[1].end, 13u);
  EXPECT_TRUE(critical_source_facts("e", "Thanks a lot!").empty());
  EXPECT_TRUE(critical_source_facts("e", "").empty());
}

}  // namespace
}  // namespace vurn::domain::content
