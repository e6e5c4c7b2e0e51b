/*
 * Pins the JSON forms of Analysis, Prose and SummaryResponse, then checks rules that work on an
 * Analysis once it is read: promotion, falling back to headers and fitting a review. The types can
 * be read from an object by key or from an array by position, and the two forms treat absent
 * values differently. Errors from text end in a line and column; errors from a json::Value do not.
 */
#include "domain/model/analysis.h"

#include <gtest/gtest.h>

#include "domain/read_error.h"
#include "domain/model/summary_response.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::from_value;
using json::to_text;
using json::to_value;
using testing::text_error;
using testing::value_error;

// No optional key is present, so the values seen in MinimalObjectTakesDefaults come from the
// reader. Later tests dereference the parsed result unchecked and rely on this text staying
// readable.
constexpr std::string_view kMinimal =
    R"({"category":"low","summary":"促销","reason":"广告","evidence":"限时优惠"})";

TEST(AnalysisTest, WritesWithoutVerificationOrUnsetPresentation) {
  // substantive_notice and expired are left out on purpose: both must read as false.
  auto read = from_text<Analysis>(
      R"({"output_language":"en","purpose":{"kind":"verification_code","evidence":"code 1234"},)"
      R"("verification":{"code":"1234","evidence":"code 1234","valid_for_seconds":600},)"
      R"("basis":"body","category":"action","summary":"s","reason":"r","evidence":"e",)"
      R"("deadline":null})");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->verification);
  EXPECT_EQ(read->verification->valid_for_seconds, 600u);
  EXPECT_FALSE(read->verification->expired);
  EXPECT_FALSE(read->purpose->substantive_notice);

  // Unset values are not all written alike: presentation disappears, while fallback_reason and
  // deadline become null. verification is dropped even though it was read.
  const std::string text = to_text(*read);
  EXPECT_EQ(text,
            R"({"output_language":"en","purpose":{"kind":"verification_code","evidence":"code 1234",)"
            R"("substantive_notice":false},"basis":"body","fallback_reason":null,"category":"action",)"
            R"("summary":"s","reason":"r","evidence":"e","deadline":null})");
  // to_text on the struct keeps the field order of the type, whereas going through to_value sorts
  // the keys, so the same data has two valid texts.
  EXPECT_EQ(to_text(to_value(*read)),
            R"({"basis":"body","category":"action","deadline":null,"evidence":"e",)"
            R"("fallback_reason":null,"output_language":"en","purpose":{"evidence":"code 1234",)"
            R"("kind":"verification_code","substantive_notice":false},"reason":"r","summary":"s"})");
  auto back = from_text<Analysis>(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->verification);

  // Starts from back rather than read, because read still holds a verification that writing would
  // drop and the final equality could then not hold.
  Analysis shown = *back;
  shown.presentation = MailPresentation{"e1", "主题", "发件人", ""};
  // Once set, presentation is written first, ahead of output_language.
  EXPECT_TRUE(to_text(shown).starts_with(
      R"({"presentation":{"event_id":"e1","title":"主题","sender":"发件人","body":""},)"));
  EXPECT_EQ(from_text<Analysis>(to_text(shown)).value(), shown);
}

TEST(AnalysisTest, MinimalObjectTakesDefaults) {
  auto a = from_text<Analysis>(kMinimal);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->output_language, "zh");
  EXPECT_EQ(a->basis, "");
  EXPECT_FALSE(a->presentation || a->purpose || a->verification || a->fallback_reason ||
               a->deadline);
  EXPECT_EQ(a->category, "low");
}

TEST(AnalysisTest, ReaderErrors) {
  // The reader stops at the first fault, so the rows with a bad purpose name that fault and not
  // the missing summary. An unknown key is reported at its closing quote (column 67 in the first
  // row), a missing one at the closing brace (column 43 in the second). "[]" reports length 6, not
  // 0: positions 0 to 5 take defaults and position 6, category, is the first that cannot.
  const struct {
    std::string_view text;
    const char* error;
  } cases[] = {
      {R"({"category":"low","summary":"s","reason":"r","evidence":"e","extra":1})",
       "unknown field `extra`, expected one of `presentation`, `output_language`, `purpose`, "
       "`verification`, `basis`, `fallback_reason`, `category`, `summary`, `reason`, `evidence`, "
       "`deadline` at line 1 column 67"},
      {R"({"summary":"s","reason":"r","evidence":"e"})", "missing field `category` at line 1 column 43"},
      {R"({"category":1,"summary":"s","reason":"r","evidence":"e"})",
       "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"category":"low","summary":"s","reason":"r","evidence":"e","category":"low"})",
       "duplicate field `category` at line 1 column 70"},
      {R"([null,"zh",null,null,"",null,"low","s","r","e"])",
       "invalid length 10, expected struct Analysis with 11 elements at line 1 column 47"},
      {R"([null,"zh",null,null,"",null])",
       "invalid length 6, expected struct Analysis with 11 elements at line 1 column 29"},
      {R"({"purpose":{"kind":"other","evidence":"e","why":1},"category":"low"})",
       "unknown field `why`, expected one of `kind`, `evidence`, `substantive_notice` at line 1 "
       "column 47"},
      {R"({"purpose":{"evidence":"e"},"category":"low"})", "missing field `kind` at line 1 column 27"},
      {R"({"verification":{"code":"1","evidence":"e","valid_for_seconds":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 65"},
      {R"({"verification":{"code":"1","evidence":"e","hint":"x"}})",
       "unknown field `hint`, expected one of `code`, `evidence`, `expires_at`, `valid_for_seconds`, "
       "`expiry_evidence`, `expired` at line 1 column 49"},
      {R"({"presentation":{"title":"t","sender":"s","note":""}})",
       "unknown field `note`, expected one of `event_id`, `title`, `sender`, `body` at line 1 column 48"},
      {"[]", "invalid length 6, expected struct Analysis with 11 elements at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Analysis>(c.text), c.error) << c.text;

  // The array form: positions 0 to 5 are defaulted, `deadline` must be present.
  auto a = from_text<Analysis>(R"([null,"en",null,null,"headers","正文不可用","low","s","r","e",null])");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->fallback_reason, "正文不可用");
}

TEST(AnalysisTest, ProseNeedsItsPresentation) {
  // Unlike in Analysis, presentation is mandatory here: null is a type error and absence is a
  // missing field.
  EXPECT_EQ(text_error<Prose>(R"({"summary":"s","reason":"r","presentation":null})"),
            "invalid type: null, expected struct MailPresentation at line 1 column 47");
  EXPECT_EQ(text_error<Prose>(R"({"summary":"s","reason":"r"})"),
            "missing field `presentation` at line 1 column 28");
  EXPECT_EQ(text_error<Prose>(R"({"summary":"s","reason":"r","presentation":{"title":"t","sender":"f"},"x":0})"),
            "unknown field `x`, expected one of `summary`, `reason`, `presentation` at line 1 column 73");
  // Within the presentation, body may be left out and reads as empty.
  auto p = from_text<Prose>(R"({"summary":"s","reason":"r","presentation":{"title":"Subject","sender":"Bob"}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->presentation.title, "Subject");
  EXPECT_EQ(p->presentation.body, "");
}

TEST(SummaryResponseTest, ReadsFromValue) {
  // mail_presentations is the one key that may be absent; it then reads as an empty list.
  auto r = from_value<SummaryResponse>(json::parse(R"({"summary":"两封新邮件","source_ids":["a","b"]})").value());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->mail_presentations.empty());
  EXPECT_EQ(r->source_ids, (std::vector<std::string>{"a", "b"}));

  // In the array form the presentations come first, then the summary and the source ids. An
  // element may itself be an object, so both forms can be mixed.
  auto with = from_value<SummaryResponse>(
      json::parse(R"([[{"event_id":"a","title":"t","sender":"s","body":"b"}],"sum",["a"]])").value());
  ASSERT_TRUE(with);
  EXPECT_EQ(with->mail_presentations.at(0), (MailPresentation{"a", "t", "s", "b"}));

  // Too few elements name the struct and its size, while too many give the generic "expected fewer
  // elements in array". Null and a map are refused for a string and a list respectively.
  const struct {
    std::string_view text;
    const char* error;
  } cases[] = {
      {R"({"summary":"s"})", "missing field `source_ids`"},
      {R"([[],"s"])", "invalid length 2, expected struct SummaryResponse with 3 elements"},
      {R"([[],"s",[],1])", "invalid length 4, expected fewer elements in array"},
      {R"({"summary":"s","source_ids":[],"sources":[]})",
       "unknown field `sources`, expected one of `mail_presentations`, `summary`, `source_ids`"},
      {R"({"summary":"s","source_ids":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"summary":null,"source_ids":[]})", "invalid type: null, expected a string"},
      {R"({"mail_presentations":[{"title":"t"}],"summary":"s","source_ids":[]})",
       "missing field `sender`"},
      {R"({"mail_presentations":{},"summary":"s","source_ids":[]})",
       "invalid type: map, expected a sequence"},
      {"\"s\"", "invalid type: string \"s\", expected struct SummaryResponse"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<SummaryResponse>(c.text), c.error) << c.text;
}

// Each purpose kind text reads as its kind and is written back unchanged; a
// kind outside the table is kept as it was read and counts as no kind.
TEST(AnalysisTest, PurposeKindTextsReadAsTheirKind) {
  // The summary and evidence always speak of a promotion, so the is_promotion result below must
  // come from the kind and not from the wording.
  auto stored = [](std::string_view kind) {
    return R"({"purpose":{"kind":")" + std::string(kind) +
           R"(","evidence":"限时优惠","substantive_notice":false},"category":"low","summary":"促销","reason":"广告",)"
           R"("evidence":"限时优惠"})";
  };
  // Walks the table that the reader itself exposes, so a kind added there is covered without
  // touching this test.
  for (const auto& row : purpose_kind_texts()) {
    auto a = from_text<Analysis>(stored(row.text));
    ASSERT_TRUE(a) << row.text;
    EXPECT_EQ(a->purpose->kind.value(), row.value) << row.text;
    EXPECT_EQ(a->is_promotion(nullptr), row.value == PurposeKind::promotion) << row.text;
    EXPECT_EQ(to_value(*a).as_object().at("purpose").as_object().at("kind"), json::Value(row.text));
  }
  // Matching is case sensitive: "Promotion" is not "promotion". It survives writing, and
  // rest_on_headers leaves it alone, although the known kind would become "uncertain".
  auto odd = from_text<Analysis>(stored("Promotion"));
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->purpose->kind.known());
  EXPECT_FALSE(odd->is_promotion(nullptr));
  EXPECT_NE(to_text(*odd).find(R"("kind":"Promotion")"), std::string::npos);
  rest_on_headers(*odd);
  EXPECT_EQ(odd->purpose->kind, "Promotion");
}

TEST(AnalysisTest, RestingOnHeadersDropsWhatNeedsTheBody) {
  // A code or a promotion cannot be upheld without the body, so its kind turns to "uncertain" and
  // substantive_notice is raised from false to true. An account mail keeps both values.
  const struct {
    const char* kind;
    const char* becomes;
    bool substantive;
  } cases[] = {
      {"verification_code", "uncertain", true},
      {"promotion", "uncertain", true},
      {"account", "account", false},
  };
  for (const auto& c : cases) {
    // Each round parses a new Analysis because rest_on_headers changes its argument in place.
    Analysis a = *from_text<Analysis>(kMinimal);
    a.purpose = Purpose{c.kind, "e", false};
    // The verification, the deadline and the basis "body" are all filled beforehand, so that
    // clearing or replacing them can be observed.
    a.verification = CodeCandidate{"1234", "e", {}, {}, {}, false};
    a.deadline = "明天";
    a.basis = "body";
    rest_on_headers(a);
    EXPECT_EQ(a.basis, "headers");
    EXPECT_EQ(a.fallback_reason, "正文不可用");
    EXPECT_FALSE(a.verification || a.deadline);
    EXPECT_EQ(a.purpose->kind, c.becomes);
    EXPECT_EQ(a.purpose->substantive_notice, c.substantive) << c.kind;
  }
}

TEST(AnalysisTest, FitsReviewByLanguagePresentationAndLength) {
  Analysis a = *from_text<Analysis>(kMinimal);
  // An empty presentation is enough: its presence is what counts, not its content.
  a.presentation = MailPresentation{};
  auto with_summary = [&](std::string lang, std::string summary) {
    Analysis b = a;
    b.output_language = lang;
    b.summary = std::move(summary);
    return b;
  };
  // Each 字 takes three bytes in UTF-8, so this string has 540 bytes but 180 characters. That it
  // passes and one more character fails shows that the limit counts characters.
  std::string zh180;
  for (int i = 0; i < 180; ++i) zh180 += "字";
  EXPECT_TRUE(fits_review(with_summary("zh", zh180), "zh"));
  EXPECT_FALSE(fits_review(with_summary("zh", zh180 + "字"), "zh"));
  EXPECT_TRUE(fits_review(with_summary("en", std::string(500, 'a')), "en"));
  EXPECT_FALSE(fits_review(with_summary("en", std::string(501, 'a')), "en"));
  // The text is short enough, but its language differs from the one asked for, and that alone
  // refuses it.
  EXPECT_FALSE(fits_review(with_summary("en", "short"), "zh"));
  // Any language other than "en" has the shorter limit.
  EXPECT_FALSE(fits_review(with_summary("fr", std::string(181, 'a')), "fr"));
  // Language and length both fit here, which leaves the missing presentation as the sole reason to
  // refuse.
  Analysis bare = with_summary("zh", "短");
  bare.presentation.reset();
  EXPECT_FALSE(fits_review(bare, "zh"));
}

}  // namespace
}  // namespace vurn::domain::model
