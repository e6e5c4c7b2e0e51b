/*
 * Checks the rules that decide whether a model's key points may be shown beside their sources.
 * validate_reading_points() takes the answer, the sources and the language, and returns the points
 * or the text of a broken rule; outcome() flattens that into one string so the cases fit in
 * tables. The rules cover the answer's shape, language, copying, evidence ids, links, and the
 * amounts, dates, conditions and negations of a source. The last test exercises the text helpers
 * directly, where the edge cases are easier to isolate.
 */
#include "integrations/reading/point_validation.h"

#include "domain/json/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::integrations::reading {
namespace {

using domain::json::Array;
using domain::json::Object;
using domain::json::Value;

Value point(std::string topic, std::string summary, Array evidence) {
  return Value(Object{{"topic", Value(std::move(topic))},
                      {"summary", Value(std::move(summary))},
                      {"evidence", Value(std::move(evidence))}});
}

Value answer_of(std::vector<Value> points) { return Value(Object{{"points", Value(Array(points.begin(), points.end()))}}); }

// The error text, or "ok".
std::string outcome(const Value& answer, const std::vector<ReadingSource>& sources, std::string_view language) {
  // A success gives "ok" and drops the points, so a test that cares about their contents must call
  // the validator itself.
  auto result = validate_reading_points(answer, sources, language);
  return result ? "ok" : result.error();
}

// The text "x" has no number, date, link, condition or negation, so cases using it cannot fail for
// a lost detail.
const std::vector<ReadingSource> kOneSource{{1, "x"}};

TEST(PointValidationTest, AnswerShapes) {
  const Value single_point = point("Payment reminder", "Pay the invoice.", Array{Value(1)});
  struct Case {
    const char* name;
    Value answer;
    std::vector<ReadingSource> sources;
    std::string expected;
  };
  // An object that is itself a point and also has a "points" text. The text is not a list, so the
  // object is read as a single point; without the point's own fields the same text is a format
  // error.
  Object points_text_with_point = single_point.as_object();
  points_text_with_point["points"] = Value("not a list");
  // Copies of a point that is valid alone, so the count is the only thing left to refuse.
  std::vector<Value> twenty_five(25, single_point);
  // An empty list is accepted only when there is no source to cover. The list may also come under
  // "reading_points" or as a bare array.
  const Case cases[] = {
      {"empty points, no sources", answer_of({}), {}, "ok"},
      {"empty points, one source", answer_of({}), kOneSource, kSourceUncoveredText},
      {"points is a text beside a point", Value(points_text_with_point), kOneSource, "ok"},
      {"points is only a text", Value(Object{{"points", Value("x")}}), kOneSource, kPointsFormatText},
      {"reading_points", Value(Object{{"reading_points", Value(Array{single_point})}}), kOneSource, "ok"},
      {"bare array", Value(Array{single_point}), kOneSource, "ok"},
      {"a number", Value(3), kOneSource, kPointsFormatText},
      {"25 points", answer_of(twenty_five), kOneSource, kTooManyPointsText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.answer, c.sources, "en"), c.expected);
  }
}

TEST(PointValidationTest, PointRules) {
  // Both texts are copied whole from their source, so the pair marks the longest copy accepted: 80
  // characters pass and 81 do not.
  const std::string eighty(80, 'a');
  const std::string eighty_one(81, 'a');
  struct Case {
    const char* name;
    Value point;
    std::vector<ReadingSource> sources;
    const char* language;
    std::string expected;
  };
  // Topic and summary are counted together: "abcd" and "efgh" reach the 8 letters English needs.
  // For Chinese, 4 CJK characters carry 12 Latin letters but not 13. Links are left out of the
  // count, so a long address neither spoils a Chinese point nor makes up for a bare English one.
  // Missing, empty, malformed and unknown evidence have separate errors, and a link must occur in
  // a source the point cites, not merely in some source.
  const Case cases[] = {
      {"zh: 4 CJK and 12 letters", point("中文要点", "abcdefghijkl", Array{Value(1)}), kOneSource, "zh", "ok"},
      {"zh: 4 CJK and 13 letters", point("中文要点", "abcdefghijklm", Array{Value(1)}), kOneSource, "zh",
       kPointLanguageText},
      {"zh: a long link does not count",
       point("中文要点", "见 https://example.com/averyveryverylongpath", Array{Value(1)}),
       {{1, "https://example.com/averyveryverylongpath"}}, "zh", "ok"},
      {"en: 8 letters", point("abcd", "efgh", Array{Value(1)}), kOneSource, "en", "ok"},
      {"en: 7 letters", point("abcd", "efg", Array{Value(1)}), kOneSource, "en", kPointLanguageText},
      {"topic only spaces", point("   ", "abcdefghij", Array{Value(1)}), kOneSource, "en", kPointLanguageText},
      {"no summary, topic passes", Value(Object{{"topic", Value("Payment reminder")}, {"evidence", Value(Array{Value(1)})}}),
       kOneSource, "en", "ok"},
      {"61-character topic", point(std::string(61, 'a'), "", Array{Value(1)}), kOneSource, "en", kPointLanguageText},
      {"summary is a bare link", point("Payment link", "https://pay.example.com/x", Array{Value(1)}),
       {{1, "https://pay.example.com/x"}}, "en", kPointLanguageText},
      {"80 characters copied", point("Copied", eighty, Array{Value(1)}), {{1, eighty}}, "en", "ok"},
      {"81 characters copied", point("Copied", eighty_one, Array{Value(1)}), {{1, eighty_one}}, "en",
       kPointCopiedText},
      {"evidence [1, 1]", point("Repeated evidence", "", Array{Value(1), Value(1)}), kOneSource, "en", "ok"},
      {"evidence [1.5]", point("Float evidence", "", Array{Value(1.5)}), kOneSource, "en", kEvidenceInvalidText},
      {"evidence [-1]", point("Negative evidence", "", Array{Value(-1)}), kOneSource, "en", kEvidenceInvalidText},
      {"evidence []", point("Empty evidence", "", Array{}), kOneSource, "en", kEvidenceUntraceableText},
      {"evidence missing", Value(Object{{"topic", Value("No evidence here")}}), kOneSource, "en",
       kEvidenceMissingText},
      {"evidence not an array", Value(Object{{"topic", Value("Evidence text")}, {"evidence", Value("1")}}), kOneSource,
       "en", kEvidenceMissingText},
      {"unknown source", point("Unknown source", "", Array{Value(2)}), kOneSource, "en", kEvidenceUnknownText},
      {"link only in an uncited source", point("Payment", "Pay at https://x.example/a", Array{Value(1)}),
       {{1, "Pay now"}, {2, "see https://x.example/a"}}, "en", kPointLinkChangedText},
      {"link of the cited source", point("Payment", "Pay at https://x.example/a", Array{Value(2)}),
       {{2, "see https://x.example/a"}}, "en", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(answer_of({c.point}), c.sources, c.language), c.expected);
  }
  // The points come back as given: outer spaces and the repeated evidence id are kept, so a caller
  // that wants them tidy must do it itself.
  auto kept = validate_reading_points(answer_of({point(" Repeated ", "evidence kept ", Array{Value(1), Value(1)})}),
                                      kOneSource, "en");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, (std::vector<domain::model::ReadingPoint>{{" Repeated ", "evidence kept ", {1, 1}}}));
}

TEST(PointValidationTest, DetailsOfEachSourceAreKept) {
  // Three details must survive from this source: the amount, the date and the condition in
  // "before". The failing cases below each drop one of them.
  const std::vector<ReadingSource> pay{{0, "Pay 1,200 before 2026-12-15"}};
  const std::vector<ReadingSource> english_date{{0, "Pay by December 15, 2026"}};
  const std::vector<ReadingSource> prohibited{{0, "Do not forward this mail"}};
  struct Case {
    const char* name;
    std::vector<ReadingSource> sources;
    Value point;
    const char* language;
    std::string expected;
  };
  // Details are compared by meaning across languages and formats: "1,200" matches 1200, and
  // "December 15, 2026" matches 2026-12-15. In the lost date case a loose 15 and 12 do not stand
  // in for the date.
  const Case cases[] = {
      {"amount, date and condition", pay, point("付款期限", "支付 1200，截止 2026年12月15日之前", Array{Value(0)}), "zh",
       "ok"},
      {"condition lost", pay, point("付款期限", "支付 1200，截止 2026年12月15日", Array{Value(0)}), "zh",
       kPointDetailLostText},
      {"amount lost", pay, point("付款期限", "支付款项，截止 2026年12月15日之前", Array{Value(0)}), "zh",
       kPointDetailLostText},
      {"date lost", pay, point("付款期限", "支付 1200 和 15 与 12 之前", Array{Value(0)}), "zh", kPointDetailLostText},
      {"English date as ISO date", english_date, point("Payment deadline", "due 2026-12-15", Array{Value(0)}), "en",
       "ok"},
      {"negation kept", prohibited, point("Forwarding", "The mail must not be forwarded", Array{Value(0)}), "en",
       "ok"},
      {"negation lost", prohibited, point("Forwarding", "The mail may be forwarded", Array{Value(0)}), "en",
       kPointDetailLostText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(answer_of({c.point}), c.sources, c.language), c.expected);
  }
  // Two points citing one source cover it together.
  const std::vector<ReadingSource> two{{0, "Pay 1,200 before 2026-12-15"}};
  // Neither point is enough alone: the first has just the amount, the second the date and the
  // condition. The details are looked for in the points citing the source taken together.
  EXPECT_EQ(outcome(answer_of({point("付款金额说明", "支付 1200 元", Array{Value(0)}),
                               point("付款截止日期", "2026年12月15日之前", Array{Value(0)})}),
                    two, "zh"),
            "ok");
}

TEST(PointValidationTest, TextChecks) {
  const DateTokens english = date_tokens("December 15, 2026");
  EXPECT_EQ(english.dates, (std::set<std::string>{"2026-12-15"}));
  // The month name contributes 12, which is not in the original text as digits. So a point that
  // writes the date in numbers has the same number tokens as its source.
  EXPECT_EQ(number_tokens(english.augmented), (std::set<std::string>{"15", "2026", "12"}));
  struct DateCase {
    const char* text;
    std::set<std::string> dates;
  };
  // Month and day are padded, so 2027/1/5 becomes 2027-01-05. February 30 is dropped because the
  // calendar has no such day. "dec" is taken in lower case, but "Sept" is not among the accepted
  // short forms.
  for (const DateCase& c : {DateCase{"15 dec 2026 and 2027/1/5", {"2026-12-15", "2027-01-05"}},
                            DateCase{"截止 2026年12月15日之前", {"2026-12-15"}},
                            DateCase{"2026-02-30 is no date", {}},
                            DateCase{"Sept 15 2026 is no abbreviation", {}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_tokens(c.text).dates, c.dates);
  }
  // Leading zeros go, though 000 still leaves 0. The comma in 1,200 joins its digits into 1200,
  // while the point in 3.5 splits it into 3 and 5.
  EXPECT_EQ(number_tokens("007, 1,200 and 3.5 and 000"), (std::set<std::string>{"7", "1200", "3", "5", "0"}));
  // A link is replaced by one space and the spaces around it stay, so three remain between a and
  // b, and the words cannot run together.
  EXPECT_EQ(strip_links("a https://x.example/p b https://x.example/p"), "a   b  ");
  // Matching ignores case.
  EXPECT_TRUE(has_condition_words("Only IF approved"));
  EXPECT_TRUE(has_condition_words("需经批准"));
  EXPECT_FALSE(has_condition_words("Pay today"));
  EXPECT_TRUE(has_negation_words("not"));
  // The typographic apostrophe must count like the plain one.
  EXPECT_TRUE(has_negation_words("Don\u2019t reply"));
  // "nothing" begins with "not", so matching has to be by whole word.
  EXPECT_FALSE(has_negation_words("nothing to see"));

  // One below and one at the length from which a parameter value makes a text a fragment.
  const std::string v24(24, 'a');
  const std::string v25(25, 'a');
  struct FragmentCase {
    std::string text;
    bool fragment;
  };
  // The whole text must be navigation: a link followed by words is kept as content, though closing
  // punctuation is allowed. A long value counts after "p=", "utm_source=" or even "utm_=", but not
  // after "utm=", which lacks the underscore. A Markdown link counts even when its closing bracket
  // was cut off.
  for (const FragmentCase& c : {FragmentCase{"https://example.com/a.", true},
                                FragmentCase{"https://example.com/a and more", false},
                                FragmentCase{"utm_source=" + v25, true},
                                FragmentCase{"utm_source=" + v24, false},
                                FragmentCase{"p=" + v25, true},
                                FragmentCase{"utm_=" + v25, true},
                                FragmentCase{"utm=" + v25, false},
                                FragmentCase{"utm_source=" + v24 + " b", false},
                                FragmentCase{"[Privacy](<https://x.example/privacy>).", true},
                                FragmentCase{"[Privacy](<https://x.example/privacy>) and our partners", false},
                                FragmentCase{"[Terms](https://x.example/terms", true},
                                FragmentCase{"Pay 1,200 today", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_navigation_fragment(c.text), c.fragment);
  }
}

}  // namespace
}  // namespace vurn::integrations::reading
