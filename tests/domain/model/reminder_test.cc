/*
 * Pins the JSON forms of reminder schedules, ends, plan inputs, batches and stored plans, together
 * with the exact reader errors. Most types are read both straight from text and from a parsed
 * value, and the two routes must agree. Writing from the type keeps declaration order, while going
 * through a parsed value sorts the keys. The batch fingerprint is built on the written text, so
 * reading and writing together decide which batches count as the same. Stored plans follow looser
 * rules than plan inputs: unknown keys are skipped and a schedule tag may be a number.
 */
#include "domain/model/reminder.h"

#include <gtest/gtest.h>

#include "domain/read_error.h"
#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::from_value;
using json::to_text;
using json::to_value;
using testing::text_error;
using testing::value_error;

constexpr std::string_view kAt = "2026-11-14T08:00:00+08:00";

// An input text and the message its reader must give. Both members only point at characters, which
// suits the string literals used in these tables.
struct Case {
  std::string_view text;
  const char* error;
};

TEST(ScheduleTest, TagStandsAnywhereAndIsWrittenFirst) {
  for (std::string_view text : {R"({"kind":"once","at":"2026-11-14T08:00:00+08:00"})",
                                R"({"at":"2026-11-14T08:00:00+08:00","kind":"once"})",
                                R"(["once","2026-11-14T08:00:00+08:00"])"}) {
    // Each form goes through both readers. The array form puts the tag first and then the fields
    // in declaration order, without names.
    auto from_t = from_text<Schedule>(text);
    auto from_v = from_value<Schedule>(json::parse(text).value());
    // Stops the test before the dereferences below, which are undefined on a failed result.
    ASSERT_TRUE(from_t && from_v) << text;
    EXPECT_EQ(*from_t, Schedule(ScheduleOnce{std::string(kAt)}));
    EXPECT_EQ(*from_v, *from_t);
    EXPECT_EQ(to_text(*from_t), R"({"kind":"once","at":"2026-11-14T08:00:00+08:00"})");
  }
  const Schedule daily = ScheduleDaily{"Asia/Shanghai", "2026-11-14", {"08:00"}};
  // Direct writing gives the tag first and then the fields as declared: timezone, starts_on,
  // times.
  EXPECT_EQ(to_text(daily),
            R"({"kind":"daily","timezone":"Asia/Shanghai","starts_on":"2026-11-14","times":["08:00"]})");
  // A json value keeps its keys sorted, so the same schedule now has starts_on before times and
  // timezone. The tag leads here only because "kind" sorts first.
  EXPECT_EQ(to_text(to_value(daily)),
            R"({"kind":"daily","starts_on":"2026-11-14","times":["08:00"],"timezone":"Asia/Shanghai"})");
  const Schedule interval = ScheduleInterval{std::string(kAt), 90};
  EXPECT_EQ(to_text(interval),
            R"({"kind":"interval","start_at":"2026-11-14T08:00:00+08:00","every_minutes":90})");
  EXPECT_EQ(from_text<Schedule>(R"(["interval","2026-11-14T08:00:00+08:00",30])").value(),
            Schedule(ScheduleInterval{std::string(kAt), 30}));
  EXPECT_EQ(from_text<Schedule>(to_text(daily)).value(), daily);
}

TEST(ScheduleTest, ReaderErrors) {
  // The same texts read from a parsed value; text readers add the position.
  const Case cases[] = {
      {R"({"kind":"repeat"})", "unknown variant `repeat`, expected one of `once`, `daily`, `interval`"},
      {R"({"at":"2026-11-14T08:00:00+08:00"})", "missing field `kind`"},
      {R"({"kind":"once","at":"2026-11-14T08:00:00+08:00","note":"x"})",
       "unknown field `note`, expected `at`"},
      {R"({"kind":"daily","timezone":"UTC","starts_on":"2026-11-14","times":[],"every":1})",
       "unknown field `every`, expected one of `timezone`, `starts_on`, `times`"},
      {R"({"kind":"interval","start_at":"x","every_minutes":1,"at":"x"})",
       "unknown field `at`, expected `start_at` or `every_minutes`"},
      {R"({"kind":"interval","start_at":"x"})", "missing field `every_minutes`"},
      {R"({"kind":"interval","start_at":"x","every_minutes":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"daily","timezone":"UTC","starts_on":"2026-11-14","times":"08:00"})",
       "invalid type: string \"08:00\", expected a sequence"},
      {R"(["interval","2026-11-14T08:00:00+08:00"])",
       "invalid length 1, expected struct variant Schedule::Interval with 2 elements"},
      {R"(["once"])", "invalid length 0, expected struct variant Schedule::Once with 1 element"},
      {R"(["once","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["interval","a",1,2])", "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `kind`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Schedule"},
      {"null", "invalid type: null, expected internally tagged enum Schedule"},
      // Outside a stored plan the tag must be a string.
      {R"({"kind":0,"at":"x"})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"kind":null,"at":"x"})", "invalid type: null, expected variant identifier"},
      {R"([2,"x",1])", "invalid type: integer `2`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error<Schedule>(c.text), c.error) << c.text;
    // Only the start is compared, so the column may differ from case to case without being spelled
    // out in the shared table.
    EXPECT_TRUE(text_error<Schedule>(c.text).starts_with(std::string(c.error) + " at line 1 column "))
        << c.text << " -> " << text_error<Schedule>(c.text);
  }
  // Here the column is part of the check. An unknown tag is reported at its closing quote, column
  // 16, and a repeated `kind` at the end of the second key, column 30. A repeated `at` is reported
  // only at the closing brace, column 33.
  const Case text_only[] = {
      {R"({"kind":"repeat","at":"x"})",
       "unknown variant `repeat`, expected one of `once`, `daily`, `interval` at line 1 column 16"},
      {R"({"kind":"once","at":"x","kind":"once"})", "duplicate field `kind` at line 1 column 30"},
      {R"({"kind":"once","at":"x","at":"y"})", "duplicate field `at` at line 1 column 33"},
      {R"({"kind":"once","at":"x")", "EOF while parsing an object at line 1 column 23"},
  };
  for (const auto& c : text_only) EXPECT_EQ(text_error<Schedule>(c.text), c.error) << c.text;
}

TEST(EndTest, ReadsBothFormsAndRejectsUnknownKeys) {
  EXPECT_EQ(from_text<End>("[null,null]").value(), End{});
  // A key left out of the object form reads as empty, so "until" needs no explicit null.
  EXPECT_EQ(from_text<End>(R"({"count":3})").value(), (End{3, std::nullopt}));
  EXPECT_EQ(to_text(End{}), R"({"count":null,"until":null})");
  // The array form has no such default: "[5]" fails because both elements must be there.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {"[5]", "invalid length 1, expected struct End with 2 elements"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"after":1})", "unknown field `after`, expected `count` or `until`"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<End>(c.text), c.error) << c.text;
}

TEST(PlanInputTest, EndDefaultsWhenMissingOrNull) {
  // The writer spells out the default end, so a plan read without one gains an "end" key when
  // written.
  const std::string expected =
      R"({"key":"k","title":"t","text":"x","schedule":{"kind":"once","at":"a"},)"
      R"("end":{"count":null,"until":null}})";
  // The three forms leave the end out, give it as null, and give it as null in fifth place of an
  // array whose schedule is itself an array. They must read to equal values.
  for (std::string_view text : {R"({"key":"k","title":"t","text":"x","schedule":{"kind":"once","at":"a"}})",
                                R"({"key":"k","title":"t","text":"x","schedule":{"kind":"once","at":"a"},"end":null})",
                                R"(["k","t","x",["once","a"],null])"}) {
    auto from_t = from_text<PlanInput>(text);
    auto from_v = from_value<PlanInput>(json::parse(text).value());
    ASSERT_TRUE(from_t && from_v) << text;
    EXPECT_EQ(from_t->end, End{});
    EXPECT_EQ(*from_v, *from_t);
    EXPECT_EQ(to_text(*from_t), expected);
  }
  // Only null or absence gives the default end; another type such as "never" is an error. The
  // schedule has no default, so null fails there.
  const Case cases[] = {
      {R"({"key":"k","title":"t","text":"x","schedule":{"kind":"once","at":"a"},"end":"never"})",
       "invalid type: string \"never\", expected struct End"},
      {R"({"key":"k","title":"t","text":"x","schedule":{"kind":"once","at":"a"},"repeat":1})",
       "unknown field `repeat`, expected one of `key`, `title`, `text`, `schedule`, `end`"},
      {R"({"key":"k","title":"t","text":"x"})", "missing field `schedule`"},
      {R"({"key":"k","title":"t","text":"x","schedule":null})",
       "invalid type: null, expected internally tagged enum Schedule"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<PlanInput>(c.text), c.error) << c.text;
}

// Has no "end" and lists "wake" before "lunch", so writing it back must differ from this text in
// both places.
constexpr std::string_view kBatch =
    R"({"version":1,"batch_id":"b1","anchors":{"wake":"07:00","lunch":"12:00"},"plans":[)"
    R"({"key":"water","title":"喝水","text":"该喝水了","schedule":{"kind":"daily",)"
    R"("timezone":"Asia/Shanghai","starts_on":"2026-11-14","times":["@wake","15:00"]}}]})";

TEST(BatchTest, ReadsAndWritesInDeclarationOrder) {
  auto batch = from_text<Batch>(kBatch);
  ASSERT_TRUE(batch) << batch.error().message();
  // Anchors come out sorted by name, lunch before wake, and the plan gains its default end.
  // "@wake" stays as written: reading does not replace it with the anchor's time.
  EXPECT_EQ(to_text(*batch),
            R"({"version":1,"batch_id":"b1","anchors":{"lunch":"12:00","wake":"07:00"},"plans":[)"
            R"({"key":"water","title":"喝水","text":"该喝水了","schedule":{"kind":"daily",)"
            R"("timezone":"Asia/Shanghai","starts_on":"2026-11-14","times":["@wake","15:00"]},)"
            R"("end":{"count":null,"until":null}}]})");
  EXPECT_EQ(from_value<Batch>(json::parse(kBatch).value()).value(), *batch);

  // Anchors may be left out and then read as an empty map, which is still written as {}. An
  // explicit null is refused, unlike the null end of a plan.
  auto bare = from_text<Batch>(R"({"version":1,"batch_id":"b1","plans":[]})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->anchors.empty());
  EXPECT_EQ(to_text(*bare), R"({"version":1,"batch_id":"b1","anchors":{},"plans":[]})");

  // Plans are read element by element with the plan reader.
  const json::Value plans = json::parse(R"([["k","t","x",["once","a"]],{"key":"k"}])").value();
  // The reader moves this index on by itself. The outer result says whether an element was left,
  // the inner one whether it could be read. A bad element is passed over too, which is why the
  // third call finds the end and not the second plan again.
  std::size_t index = 0;
  EXPECT_TRUE(json::next_element<PlanInput>(plans.as_array(), index).value());
  EXPECT_EQ(json::next_element<PlanInput>(plans.as_array(), index).value().error().message(),
            "missing field `title`");
  EXPECT_FALSE(json::next_element<PlanInput>(plans.as_array(), index));
}

TEST(BatchTest, ReaderErrors) {
  // In the array form anchors cannot be skipped, so three elements are too few. 1.0 is refused for
  // the version although its value is whole, and an error inside a plan surfaces with the plan
  // reader's own message.
  const Case cases[] = {
      {R"([1,"b1",{}])", "invalid length 3, expected struct Batch with 4 elements"},
      {R"({"version":1,"batch_id":"b1","anchors":null,"plans":[]})",
       "invalid type: null, expected a map"},
      {R"({"version":1,"batch_id":"b1","anchors":{"wake":7},"plans":[]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"version":1,"batch_id":"b1","plans":[],"source":"x"})",
       "unknown field `source`, expected one of `version`, `batch_id`, `anchors`, `plans`"},
      {R"({"version":1,"batch_id":"b1","plans":[{"key":"k","title":"t","text":"x","schedule":{"kind":"weekly"}}]})",
       "unknown variant `weekly`, expected one of `once`, `daily`, `interval`"},
      {R"({"version":1.0,"batch_id":"b1","plans":[]})",
       "invalid type: floating point `1.0`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Batch>(c.text), c.error) << c.text;
  // Values the store refuses are not the reader's concern.
  EXPECT_EQ(text_error<Batch>(R"({"version":9,"batch_id":"","plans":[]})"), "<ok>");
}

TEST(BatchTest, FingerprintIgnoresLayoutKeyOrderAndAnchorOrder) {
  const std::string original = batch_fingerprint(from_text<Batch>(kBatch).value());
  // The fingerprint is the SHA-256 of the batch as written by to_text. A change to the written
  // form, such as field order or spelled-out defaults, therefore changes the fingerprints of
  // batches that are otherwise the same.
  EXPECT_EQ(original, operation::sha256_hex(to_text(from_text<Batch>(kBatch).value())));
  // These differences disappear in reading, before anything is hashed: the batch holds no
  // whitespace or key order, its anchors are sorted, and a null end equals a missing one.
  const std::string_view same[] = {
      // Whitespace.
      " {\n  \"version\": 1, \"batch_id\": \"b1\",\t\"anchors\": {\"wake\": \"07:00\", \"lunch\": \"12:00\"},\r\n"
      R"(  "plans": [ { "key": "water", "title": "喝水", "text": "该喝水了", "schedule": { "kind": "daily", )"
      R"("timezone": "Asia/Shanghai", "starts_on": "2026-11-14", "times": ["@wake", "15:00"] } } ] } )",
      // Key order at every level, the tag last, anchors in another order.
      R"({"plans":[{"schedule":{"times":["@wake","15:00"],"starts_on":"2026-11-14",)"
      R"("timezone":"Asia/Shanghai","kind":"daily"},"text":"该喝水了","title":"喝水","key":"water"}],)"
      R"("anchors":{"lunch":"12:00","wake":"07:00"},"batch_id":"b1","version":1})",
      // An explicit end that is the default.
      R"({"version":1,"batch_id":"b1","anchors":{"wake":"07:00","lunch":"12:00"},"plans":[)"
      R"({"key":"water","title":"喝水","text":"该喝水了","schedule":{"kind":"daily",)"
      R"("timezone":"Asia/Shanghai","starts_on":"2026-11-14","times":["@wake","15:00"]},"end":null}]})",
  };
  for (std::string_view text : same) {
    auto b = from_text<Batch>(text);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(batch_fingerprint(*b), original) << text;
  }
  // Each change starts from a fresh copy, so one difference alone must move the fingerprint.
  Batch changed = from_text<Batch>(kBatch).value();
  changed.plans[0].title = "喝水!";
  EXPECT_NE(batch_fingerprint(changed), original);
  changed = from_text<Batch>(kBatch).value();
  changed.anchors["wake"] = "07:01";
  EXPECT_NE(batch_fingerprint(changed), original);
  changed = from_text<Batch>(kBatch).value();
  // Times are written in list order, so swapping two of them makes a different batch, unlike
  // swapping anchors.
  std::get<ScheduleDaily>(changed.plans[0].schedule).times = {"15:00", "@wake"};
  EXPECT_NE(batch_fingerprint(changed), original);
}

// Written exactly as the writer would do it, in key order and with explicit nulls, so that the
// test can compare its output with this text.
constexpr std::string_view kPlan =
    R"({"revision":2,"id":"p1","source_id":"s1","key":"k","title":"t","text":"x",)"
    R"("schedule":{"kind":"interval","start_at":"2026-11-14T08:00:00+08:00","every_minutes":30},)"
    R"("end":{"count":5,"until":null},"emitted":1,"next_at":1763080200000,"paused":false,)"
    R"("cancelled":false,"created_at":1763078400000})";

TEST(PlanTest, StoredTextIsOneFlatObject) {
  auto plan = from_text<Plan>(kPlan);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->revision, 2u);
  // In memory the key, title, text, schedule and end sit in a nested input. In JSON they stand
  // beside the plan's own keys.
  EXPECT_EQ(plan->input.key, "k");
  EXPECT_EQ(plan->input.end.count, 5u);
  EXPECT_EQ(std::get<ScheduleInterval>(plan->input.schedule).every_minutes, 30u);
  EXPECT_EQ(plan->next_at, 1763080200000);
  EXPECT_EQ(to_text(*plan), kPlan);

  Plan done = *plan;
  // An empty next_at is written as null and its key is kept, so the object still has 13 keys:
  // eight of the plan and five of its input.
  done.next_at.reset();
  done.cancelled = true;
  const json::Value value = to_value(done);
  for (const char* key : {"source_id", "next_at", "paused", "cancelled", "key", "schedule"}) {
    EXPECT_NE(value.find(key), nullptr) << key;
  }
  EXPECT_TRUE(value.find("next_at")->is_null());
  EXPECT_EQ(*value.find("cancelled"), json::Value(true));
  EXPECT_EQ(*value.find("paused"), json::Value(false));
  EXPECT_EQ(value.as_object().size(), 13u);
  // The value's text has sorted keys, so this also shows that reading a plan does not depend on
  // key order.
  EXPECT_EQ(from_text<Plan>(to_text(value)).value(), done);
}

TEST(PlanTest, ReaderDefaultsAndSkipsUnknownKeys) {
  // "extra" is skipped here, whereas a batch or plan input with an unknown key is refused. The
  // missing revision reads as 0 and the null end as the default.
  auto plan = from_text<Plan>(
      R"({"extra":{"a":[1]},"id":"p1","source_id":"s1","key":"k","title":"t","text":"x",)"
      R"("schedule":{"kind":"once","at":"a"},"emitted":0,"next_at":null,"paused":true,)"
      R"("cancelled":false,"created_at":7,"end":null})");
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->revision, 0u);
  EXPECT_FALSE(plan->next_at);
  EXPECT_EQ(plan->input.end, End{});
  EXPECT_EQ(to_text(*plan),
            R"({"revision":0,"id":"p1","source_id":"s1","key":"k","title":"t","text":"x",)"
            R"("schedule":{"kind":"once","at":"a"},"end":{"count":null,"until":null},"emitted":0,)"
            R"("next_at":null,"paused":true,"cancelled":false,"created_at":7})");
  // next_at is left out altogether this time, which reads the same as null.
  auto no_next = from_text<Plan>(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x",)"
                                 R"("schedule":["once","a"],"emitted":0,"paused":false,"cancelled":false,"created_at":1})");
  ASSERT_TRUE(no_next) << no_next.error().message();
  EXPECT_FALSE(no_next->next_at);
}

TEST(PlanTest, ReaderErrors) {
  // The shared tail holds the remaining required keys and the closing brace, so each head need
  // only show what its case is about. It leaves next_at out, which lets a head add its own without
  // a duplicate.
  constexpr std::string_view kRest =
      R"("emitted":0,"paused":false,"cancelled":false,"created_at":1})";
  auto with = [&](std::string_view head) { return std::string(head) + std::string(kRest); };
  // Owns its text, unlike the Case used elsewhere, because these inputs are joined at run time and
  // a view into a temporary string would dangle.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {with(R"({"source_id":"s","title":"t","text":"x","schedule":["once","a"],)"), "missing field `id`"},
      {with(R"({"id":"p","source_id":"s","title":"t","text":"x","schedule":["once","a"],)"),
       "missing field `key`"},
      {with(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x",)"), "missing field `schedule`"},
      {with(R"({"id":"p","id":"q","source_id":"s","key":"k","title":"t","text":"x","schedule":["once","a"],)"),
       "duplicate field `id`"},
      {with(R"({"id":"p","source_id":"s","key":"k","title":"t","title":"u","text":"x","schedule":["once","a"],)"),
       "duplicate field `title`"},
      {with(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x","schedule":["once","a"],"end":5,)"),
       "invalid type: integer `5`, expected struct End"},
      {with(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x","schedule":["once","a"],"next_at":1.5,)"),
       "invalid type: floating point `1.5`, expected i64"},
      // A stored plan's tag may also be the variant's position.
      {with(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x","schedule":{"kind":3,"at":"a"},)"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {with(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x","schedule":{"kind":-1,"at":"a"},)"),
       "invalid type: integer `-1`, expected variant identifier"},
      {with(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x","schedule":[3,"a"],)"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"[2,\"p\",\"s\"]", "invalid type: sequence, expected struct Plan"},
      {"null", "invalid type: null, expected struct Plan"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(text_error<Plan>(c.text).starts_with(std::string(c.error) + " at line 1 column "))
        << c.text << " -> " << text_error<Plan>(c.text);
  }

  // Position 2 is the third variant, interval, and the tag may stand between the fields. Writing
  // turns the number back into the name.
  auto by_index = from_text<Plan>(
      with(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x","schedule":{"every_minutes":5,"kind":2,"start_at":"a"},)"));
  ASSERT_TRUE(by_index) << by_index.error().message();
  EXPECT_EQ(by_index->input.schedule, Schedule(ScheduleInterval{"a", 5}));
  EXPECT_EQ(to_text(by_index->input.schedule), R"({"kind":"interval","start_at":"a","every_minutes":5})");
  // The array form takes a position as well: 0 is once.
  auto by_index_array = from_text<Plan>(
      with(R"({"id":"p","source_id":"s","key":"k","title":"t","text":"x","schedule":[0,"a"],)"));
  ASSERT_TRUE(by_index_array) << by_index_array.error().message();
  EXPECT_EQ(by_index_array->input.schedule, Schedule(ScheduleOnce{"a"}));
  // Only inside a stored plan.
  EXPECT_EQ(value_error<PlanInput>(R"({"key":"k","title":"t","text":"x","schedule":{"kind":2,"start_at":"a","every_minutes":5}})"),
            "invalid type: integer `2`, expected variant identifier");
}

}  // namespace
}  // namespace vurn::domain::model
