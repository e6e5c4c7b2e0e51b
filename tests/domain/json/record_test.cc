/*
 * Checks how C++ structs are read from and written to JSON through compile-time descriptions of
 * their fields, enum names and union alternatives. There are two readers: one works straight from
 * text and reports a line and column, the other works from a parsed value and has no position to
 * report. Their results differ where parsing has already settled something, such as a repeated
 * key. The two writers differ too, since text keeps the declared order while a value sorts its
 * keys. Small local types exercise the rules one by one, and model records then show them in
 * combination.
 */
#include "domain/json/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/read_error.h"

#include "domain/model/content_state.h"
#include "domain/model/mail_presentation.h"
#include "domain/model/pronunciation.h"
#include "domain/model/security.h"
#include "domain/model/summary_retry.h"

namespace vurn::domain::json {
namespace {

using model::Coverage;
using model::Fact;
using model::MailPresentation;
using model::SummaryRetry;

enum class Colour { kRed, kDarkBlue };

// The fields cover the different presence rules between them. The default of 7 for count is not
// zero, so a test can tell the struct's own default from a zeroed number.
struct Sample {
  std::string title;
  std::uint32_t count = 7;
  std::optional<std::string> note;
  std::optional<Colour> colour;
  Value extra;
  std::int64_t at = 0;
};

struct Once {
  std::int64_t at = 0;
};
// Unlike Once, this alternative refuses unknown keys, which gives the union tests both kinds.
struct Every {
  std::uint32_t minutes = 0;
  std::optional<std::string> label;
};
using Repeat = std::variant<Once, Every>;

}  // namespace

// The anonymous namespace is closed before this point because a template can be specialised only
// in a namespace that encloses its primary template. The specialisations must also come before the
// first use that needs them.
template <>
struct Enum<Colour> {
  // The array is static because the returned span only points to it. The third member marks an
  // alias: "navy" is read as kDarkBlue but the writer uses "dark_blue". Error messages list the
  // alias among the expected names.
  static std::span<const EnumName<Colour>> names() {
    static constexpr EnumName<Colour> kNames[] = {
        {"red", Colour::kRed},
        {"dark_blue", Colour::kDarkBlue},
        {"navy", Colour::kDarkBlue, true},
    };
    return kNames;
  }
};

template <>
struct Record<Sample> : RecordDefaults {
  static constexpr std::string_view name = "Sample";
  // The order here is both the order of keys in written text and the position of each field in the
  // array form, so moving a line changes both. A defaulted field may be missing in either form.
  // The optional note may be missing as a key but not as an array position.
  static constexpr auto fields = std::tuple{
      field("title", &Sample::title),
      field("count", &Sample::count, Presence::kDefaulted),
      field("note", &Sample::note, Presence::kOptional, WriteRule::kSkipIfUnset),
      field("colour", &Sample::colour, Presence::kDefaulted),
      field("extra", &Sample::extra, Presence::kDefaulted),
      field("at", &Sample::at, Presence::kDefaulted),
  };
};

template <>
struct Record<Once> : RecordDefaults {
  // This name appears in error messages after the word "struct", as in "expected struct variant
  // Repeat::Once with 1 element".
  static constexpr std::string_view name = "variant Repeat::Once";
  static constexpr auto fields = std::tuple{field("at", &Once::at)};
};

template <>
struct Record<Every> : RecordDefaults {
  static constexpr std::string_view name = "variant Repeat::Every";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("minutes", &Every::minutes), field("label", &Every::label)};
};

template <>
struct Union<Repeat> {
  static constexpr std::string_view name = "Repeat";
  // The value of this key picks the alternative, and the alternative's own fields stand beside it
  // in the same object.
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = std::tuple{Alternative<Once>{"once"}, Alternative<Every>{"every"}};
};

namespace {

using domain::testing::text_error;
using domain::testing::value_error;

// Holds one input with the outcome of each reader; "<ok>" stands for success.
struct ErrorCase {
  std::string_view text;
  const char* from_text;
  const char* from_value;
};

TEST(RecordTest, ReaderErrorsFromTextAndFromValue) {
  // Columns count from 1 and mark the last character read: in {"title":null} the null fills
  // columns 10 to 13. A sequence is refused before its bracket is consumed, hence column 21 for
  // the bracket at 22. The array ["t"] reports length 2, not 1, because the defaulted count is
  // passed over and note at index 2 is the first position that cannot be missing. A repeated key
  // fails only from text, as the parsed value holds just the last one.
  const ErrorCase cases[] = {
      {"{}", "missing field `title` at line 1 column 2", "missing field `title`"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4",
       "invalid type: null, expected struct Sample"},
      {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3",
       "invalid type: string \"x\", expected struct Sample"},
      {R"({"title":null})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"({"title":"t","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 23",
       "invalid value: integer `-1`, expected u32"},
      {R"({"title":"t","count":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 24",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"title":"t","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 31",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"title":"t","count":2.0})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 24",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"title":"t","count":[]})", "invalid type: sequence, expected u32 at line 1 column 21",
       "invalid type: sequence, expected u32"},
      {R"({"title":"t","colour":"green"})",
       "unknown variant `green`, expected one of `red`, `dark_blue`, `navy` at line 1 column 29",
       "unknown variant `green`, expected one of `red`, `dark_blue`, `navy`"},
      {R"({"title":"t","colour":5})", "expected value at line 1 column 23",
       "invalid type: integer `5`, expected string or map"},
      {R"({"title":"t","at":true})", "invalid type: boolean `true`, expected i64 at line 1 column 22",
       "invalid type: boolean `true`, expected i64"},
      {R"({"title":"t","title":"u"})", "duplicate field `title` at line 1 column 20", "<ok>"},
      {R"({"title":"t","count":1,"title":"u"})", "duplicate field `title` at line 1 column 30", "<ok>"},
      {R"(["t"])", "invalid length 2, expected struct Sample with 6 elements at line 1 column 5",
       "invalid length 2, expected struct Sample with 6 elements"},
      {"[]", "invalid length 0, expected struct Sample with 6 elements at line 1 column 2",
       "invalid length 0, expected struct Sample with 6 elements"},
      {R"(["t",1,null,"red",null,5,6])", "trailing characters at line 1 column 26",
       "invalid length 7, expected fewer elements in array"},
      {R"(["t",1,null,"red",null,5,])", "trailing comma at line 1 column 26",
       "<unparsable: trailing comma at line 1 column 26>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Sample>(c.text), c.from_text) << c.text;
    // This path parses the text first, so malformed input shows up as "<unparsable: ...>" and
    // never reaches the record reader.
    EXPECT_EQ(value_error<Sample>(c.text), c.from_value) << c.text;
  }
}

TEST(RecordTest, ArrayFormNeedsOptionalPositionsButNotDefaultedOnes) {
  // `note` is optional without a default: its position must be present.
  EXPECT_EQ(text_error<Sample>(R"(["t",1])"),
            "invalid length 2, expected struct Sample with 6 elements at line 1 column 7");
  // A null in the third position is enough. The positions after it are defaulted and may be cut
  // off.
  auto r = from_text<Sample>(R"(["t",1,null])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->count, 1u);
  EXPECT_FALSE(r->colour);
  EXPECT_TRUE(r->extra.is_null());
}

TEST(RecordTest, KeysAreReadInAnyOrder) {
  // The unknown key stands in the middle, so reading has to find its place again after skipping
  // it.
  auto r = from_text<Sample>(R"({"at":3,"note":"n","count":2,"zzz":1,"title":"t"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->title, "t");
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->at, 3);
}

TEST(RecordTest, UnknownKeysAreSkippedWhateverTheirValue) {
  auto r = from_text<Sample>(R"({"zzz":{"deep":[1,{"x":null}]},"title":"t","note":"n"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->title, "t");
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->count, 7u);  // the struct's default
  // A skipped value must still be well-formed.
  EXPECT_EQ(text_error<Sample>(R"({"zzz":[1,],"title":"t"})"), "trailing comma at line 1 column 11");
}

// An unknown key's value is skipped, not kept: it fails where the same value
// read as a known member (`extra`, of a key as long) fails, as it fails.
TEST(RecordTest, ASkippedValueFailsWhereAReadOneFails) {
  // The record itself takes one level, so 127 brackets inside it make 128 and exceed the nesting
  // limit. The rule must hold for skipped values as well.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  const std::vector<std::string> table = {"[1,]", R"("a\q")",   "\"\x01\"", "tru",     "-", "1.",
                                         R"({"a" 1})", R"({"a":1,})", "[1 2]", "\"open", deep};
  for (const std::string& bad : table) {
    SCOPED_TRACE(bad);
    const std::string skipped = text_error<Sample>(R"({"other":)" + bad + R"(,"title":"t"})");
    EXPECT_FALSE(skipped.empty());
    EXPECT_EQ(skipped, text_error<Sample>(R"({"extra":)" + bad + R"(,"title":"t"})"));
  }
}

TEST(RecordTest, DuplicateKeyFromValueKeepsTheLast) {
  auto v = parse(R"({"title":"t","title":"u"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(from_value<Sample>(*v)->title, "u");
}

TEST(RecordTest, EnumAliasesReadButAreNeverWritten) {
  // The alias comes back as "dark_blue" in the text below. That text also lacks the note, which is
  // skipped when unset, while the other defaults are written out.
  auto r = from_text<Sample>(R"({"title":"t","colour":"navy"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->colour, Colour::kDarkBlue);
  EXPECT_EQ(to_text(*r), R"({"title":"t","count":7,"colour":"dark_blue","extra":null,"at":0})");
  // The map form of a unit variant.
  EXPECT_EQ(from_text<Sample>(R"({"title":"t","colour":{"red":null}})")->colour, Colour::kRed);
}

TEST(RecordTest, WritersAgreeOnKeysButNotOrder) {
  Sample s{.title = "t", .count = 2, .note = "n", .colour = Colour::kRed, .extra = Value(Array{}), .at = -1};
  EXPECT_EQ(to_text(s), R"({"title":"t","count":2,"note":"n","colour":"red","extra":[],"at":-1})");
  // The keys are sorted here, in contrast to the declared order in the line above.
  EXPECT_EQ(to_text(to_value(s)), R"({"at":-1,"colour":"red","count":2,"extra":[],"note":"n","title":"t"})");
  s.note.reset();
  EXPECT_EQ(to_text(to_value(s)), R"({"at":-1,"colour":"red","count":2,"extra":[],"title":"t"})");
  // Records of many fields, nested, whose keys their declaration does not
  // sort: the value holds what the text reads as.
  SummaryRetry retry;
  retry.attempts = 2;
  retry.attempt_id = "a";
  retry.started_at = 5;
  retry.mail_reload_error = "e";
  // If the written text did not parse, value_or gives null, which differs from the expected
  // object. The test then fails with the text shown instead of reading an absent result.
  EXPECT_EQ(to_value(retry), parse(to_text(retry)).value_or(Value())) << to_text(retry);
  model::ContentState content;
  // One default element in each list is enough to make the writer go through nested records.
  content.facts.push_back(Fact{});
  content.coverage.push_back(Coverage{});
  EXPECT_EQ(to_value(content), parse(to_text(content)).value_or(Value())) << to_text(content);
}

TEST(RecordTest, RecordLevelCountsTowardTheNestingLimit) {
  // With n at 126 the record and the brackets make 127 levels and pass; one more is refused. The
  // text before the brackets has 21 characters, so column 148 (21 + 127) is the innermost opening
  // bracket.
  auto deep = [](int n) {
    return R"({"title":"t","extra":)" + std::string(static_cast<std::size_t>(n), '[') +
           std::string(static_cast<std::size_t>(n), ']') + "}";
  };
  EXPECT_TRUE(from_text<Sample>(deep(126)));
  EXPECT_EQ(text_error<Sample>(deep(127)), "recursion limit exceeded at line 1 column 148");
}

TEST(RecordTest, MailPresentationRejectsUnknownKeysAndNeedsTitleAndSender) {
  // The empty array reports length 1 because event_id is defaulted and title, at index 1, is the
  // first position missing. The unknown key is reported at column 35, where the key ends, before
  // its value is read. The body may be left out in both forms.
  const struct {
    std::string_view text;
    const char* error;
  } cases[] = {
      {R"({"title":"t","sender":"s"})", "<ok>"},
      {R"({"event_id":"e","title":"t"})", "missing field `sender` at line 1 column 28"},
      {R"({"sender":"s"})", "missing field `title` at line 1 column 14"},
      {R"({"title":"t","sender":"s","subject":"x"})",
       "unknown field `subject`, expected one of `event_id`, `title`, `sender`, `body` at line 1 column "
       "35"},
      {R"(["e","t","s"])", "<ok>"},
      {"[]", "invalid length 1, expected struct MailPresentation with 4 elements at line 1 column 2"},
      {R"(["e"])", "invalid length 1, expected struct MailPresentation with 4 elements at line 1 column 5"},
      {R"(["e","t"])",
       "invalid length 2, expected struct MailPresentation with 4 elements at line 1 column 9"},
      {R"({"title":"t","sender":null})", "invalid type: null, expected a string at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<MailPresentation>(c.text), c.error) << c.text;
  EXPECT_EQ(value_error<MailPresentation>(R"({"title":"t","sender":"s","subject":"x"})"),
            "unknown field `subject`, expected one of `event_id`, `title`, `sender`, `body`");
  // Null is refused for the record itself but means an unset value when the record is optional.
  EXPECT_EQ(*from_text<std::optional<MailPresentation>>("null"), std::nullopt);
  EXPECT_EQ(from_text<MailPresentation>(R"(["e","t","s"])")->body, "");
}

TEST(RecordTest, AllDefaultedRecords) {
  // With each field defaulted, an empty object and an empty array both give the default record,
  // and a shorter array fills only its leading positions.
  EXPECT_EQ(*from_text<SummaryRetry>("{}"), SummaryRetry{});
  EXPECT_EQ(*from_text<SummaryRetry>("[]"), SummaryRetry{});
  EXPECT_EQ(from_text<SummaryRetry>("[3]")->attempts, 3u);
  // Unset members are written as null here, since these fields do not carry the skip rule that
  // note has in Sample.
  EXPECT_EQ(to_text(SummaryRetry{}),
            R"({"attempts":0,"attempt_id":null,"started_at":null,"failure_kind":null,"mail_reload_id":null,"mail_reload_started_at":null,"mail_reload_error":null})");
  EXPECT_EQ(text_error<SummaryRetry>(R"({"attempts":-1})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 14");
  EXPECT_EQ(text_error<SummaryRetry>(R"({"attempts":1,"attempts":2})"),
            "duplicate field `attempts` at line 1 column 24");
}

TEST(RecordTest, PairsAndSizes) {
  EXPECT_EQ(from_text<Coverage>(R"({"event_id":"e","total_bytes":30,"ranges":[[0,10],[20,30]],"complete":false,"notes":[]})")
                ->ranges.size(),
            2u);
  // A pair is an array of exactly two: one element gives a length error, and a third is reported
  // as trailing characters at its own column.
  EXPECT_EQ(text_error<Coverage>(R"({"event_id":"e","total_bytes":3,"ranges":[[0]],"complete":true,"notes":[]})"),
            "invalid length 1, expected a tuple of size 2 at line 1 column 45");
  EXPECT_EQ(text_error<Coverage>(R"({"event_id":"e","total_bytes":3,"ranges":[[0,1,2]],"complete":true,"notes":[]})"),
            "trailing characters at line 1 column 48");
  EXPECT_EQ(text_error<Coverage>(R"({"event_id":"e","total_bytes":3,"ranges":[],"complete":true})"),
            "missing field `notes` at line 1 column 60");
  EXPECT_EQ(text_error<Fact>(R"({"event_id":"e","start":-1})"),
            "invalid value: integer `-1`, expected usize at line 1 column 26");
  // Both forms must give the same record, which ties the array positions to the named keys.
  auto from_array = from_text<Fact>(R"(["e",0,5,"quote","text","kind"])");
  auto from_object = from_text<Fact>(
      R"({"event_id":"e","start":0,"end":5,"quote":"quote","text":"text","kind":"kind"})");
  ASSERT_TRUE(from_array && from_object);
  EXPECT_EQ(*from_array, *from_object);
  EXPECT_EQ(text_error<Fact>(R"(["e",0])"),
            "invalid length 2, expected struct Fact with 6 elements at line 1 column 7");
}

TEST(RecordTest, SkipIfEmptyAndMaps) {
  model::PronunciationDictionary d;
  d.tone.clear();
  // An empty tone is still written, but empty rules are left out. The second text shows the key
  // returning once there is a rule.
  EXPECT_EQ(to_text(d), R"({"tone":[]})");
  d.rules.push_back({"VURN", "vern", "all"});
  EXPECT_EQ(to_text(d), R"({"tone":[],"rules":[{"word":"VURN","pronunciation":"vern","scope":"all"}]})");
  EXPECT_EQ(*from_text<model::PronunciationDictionary>(to_text(d)), d);

  EXPECT_EQ(*from_text<model::Security>("[]"), model::Security{});
  EXPECT_EQ(value_error<model::Security>(R"({"source_token_hashes":null})"),
            "invalid type: null, expected a map");
  EXPECT_EQ(value_error<model::Security>(R"({"source_token_hashes":{"a":1}})"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(value_error<model::Security>(R"({"history_password_hash":5})"),
            "invalid type: integer `5`, expected a string");
  // Map keys are data and not fields, so a repeated one is no error even from text: the later "b"
  // replaces the first. The map is written back in key order.
  auto s = from_text<model::Security>(R"({"source_token_hashes":{"b":"2","a":"1","b":"3"}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(to_text(*s), R"({"history_password_hash":null,"source_token_hashes":{"a":"1","b":"3"}})");
}

TEST(RecordTest, TaggedUnions) {
  Repeat every = Every{15, "quarter"};
  // The tag comes first in text, ahead of the fields. In the value it is sorted among them.
  EXPECT_EQ(to_text(every), R"({"kind":"every","minutes":15,"label":"quarter"})");
  EXPECT_EQ(to_text(to_value(every)), R"({"kind":"every","label":"quarter","minutes":15})");
  EXPECT_EQ(std::get<Every>(*from_text<Repeat>(to_text(every))).minutes, 15u);
  // In the array form the tag takes the first position and the fields follow, so 5 is the first
  // field of Once.
  EXPECT_EQ(std::get<Once>(*from_text<Repeat>(R"(["once",5])")).at, 5);
  // Lengths count only what follows the tag, which is why ["once"] reports length 0. The unknown
  // key x is refused because Every denies unknown keys.
  const struct {
    std::string_view text;
    const char* error;
  } cases[] = {
      {R"({"kind":"repeat"})", "unknown variant `repeat`, expected `once` or `every`"},
      {R"({"at":1})", "missing field `kind`"},
      {R"({"kind":"once"})", "missing field `at`"},
      {R"(["once"])", "invalid length 0, expected struct variant Repeat::Once with 1 element"},
      {R"({"kind":"every","minutes":1,"label":null,"x":1})",
       "unknown field `x`, expected `minutes` or `label`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Repeat"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Repeat>(c.text), c.error) << c.text;
  // The tag's value ends at column 16, but the error is placed at 17, the closing brace. The
  // object is read to its end before the alternative is chosen, as the tag need not come first.
  EXPECT_EQ(text_error<Repeat>(R"({"kind":"repeat"})"),
            "unknown variant `repeat`, expected `once` or `every` at line 1 column 17");
}

}  // namespace
}  // namespace vurn::domain::json
