/*
 * Reads content records from JSON and checks their defaults, error messages and the text written
 * back. Some cases read a record on its own. Others go through job_with_content, which splices the
 * text under test into a complete stored job, so a fault deep in the content has to surface as the
 * error of the whole job, with its position in that text. A read yields either a record or an
 * error, so the table tests check which one they hold before using it.
 */
#include "domain/model/content_state.h"

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::domain::model {
namespace {

using json::from_text;

// The stored JSON of a job whose "content" is `content`.
std::string job_with_content(const std::string& content) {
  std::string text = json::to_text(vurn::testing::test_job("j", "queued", "speak"));
  const std::string key = "\"content\":";
  const auto at = text.find(key);
  EXPECT_NE(at, std::string::npos);
  // The stored content is the defaults' object: replace it as written.
  const std::string current = json::to_text(ContentState{});
  // The splice removes as many bytes as the default content takes up, so the job must hold exactly
  // that text here. With any other content the cut would end in the wrong place and leave broken
  // JSON behind.
  EXPECT_EQ(text.compare(at + key.size(), current.size(), current), 0);
  text.replace(at + key.size(), current.size(), content);
  return text;
}

TEST(ReadingRecordsTest, MissingFieldsTakeTheirDefaultsAndUnknownKeysAreSkipped) {
  auto empty = from_text<Job>(job_with_content("{}"));
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(empty->content, ContentState{});

  auto reading = from_text<Reading>(R"({"key":"k","points":[],"future":{"any":[1,2]}})");
  ASSERT_TRUE(reading.has_value()) << reading.error().message();
  EXPECT_EQ(reading->key, "k");
  EXPECT_EQ(reading->token, std::nullopt);
  EXPECT_EQ(reading->started_at, std::nullopt);
  EXPECT_EQ(reading->error, std::nullopt);

  auto point = from_text<ReadingPoint>(R"({"topic":"t","summary":"s","evidence":[0,3],"extra":null})");
  ASSERT_TRUE(point.has_value()) << point.error().message();
  EXPECT_EQ(*point, (ReadingPoint{"t", "s", {0, 3}}));
  // A record also reads from an array, which names no keys: the elements fill the fields in order,
  // here topic, summary and evidence.
  auto listed = from_text<ReadingPoint>(R"(["t","s",[2]])");
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ(*listed, (ReadingPoint{"t", "s", {2}}));

  auto ready_at = from_text<ContentState>(R"({"translation_ready_at":-1})");
  ASSERT_TRUE(ready_at.has_value()) << ready_at.error().message();
  EXPECT_EQ(ready_at->translation_ready_at, -1);
}

TEST(ReadingRecordsTest, MalformedRecordsNameTheirFault) {
  struct Case {
    const char* name;
    std::string content;
    const char* fault;  // part of the reader's message
  };
  // For a short array the error names the index of the first field left without a value: two
  // elements fill topic and summary, so evidence at index 2 gives "length 2". An object names the
  // missing key instead.
  const Case cases[] = {
      {"point without evidence", R"({"reading":{"points":[{"topic":"t","summary":"s"}]}})",
       "missing field `evidence`"},
      {"point without topic", R"({"reading":{"points":[{"summary":"s","evidence":[]}]}})", "missing field `topic`"},
      {"short point array", R"({"reading":{"points":[["t","s"]]}})",
       "invalid length 2, expected struct ReadingPoint with 3 elements"},
      {"negative chunk_bytes", R"({"chunk_bytes":-1})", "-1"},
      {"stage named twice", R"({"stage":"a","stage":"b"})", "duplicate field `stage`"},
      {"reading key named twice", R"({"reading":{"key":"a","key":"b"}})", "duplicate field `key`"},
      {"negative evidence", R"({"reading":{"points":[{"topic":"t","summary":"s","evidence":[-1]}]}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = from_text<Job>(job_with_content(c.content));
    ASSERT_FALSE(job.has_value());
    // An empty fault is found in any message, so the negative evidence row only demands that
    // reading fails and that the error carries a position.
    EXPECT_NE(job.error().message().find(c.fault), std::string::npos) << job.error().message();
    EXPECT_NE(job.error().message().find("line 1 column"), std::string::npos) << job.error().message();
  }
}

// The states and the stage read by value; a text outside their tables is kept
// as read and names no value.
TEST(ReadingRecordsTest, StatesAndStageKeepTheirTextsAsRead) {
  struct Case {
    std::string content;
    std::string written;  // the field as written back
    bool known;
  };
  const Case cases[] = {
      {R"({"reading":{"state":"pending"}})", R"("state":"pending")", true},
      {R"({"reading":{"state":"Ready"}})", R"("state":"Ready")", false},
      {R"({"stage":"compressing"})", R"("stage":"compressing")", true},
      {R"({"stage":"summarizing"})", R"("stage":"summarizing")", false},
      {R"({"translation_state":"not_needed"})", R"("translation_state":"not_needed")", true},
      {R"({"translation_state":"paused"})", R"("translation_state":"paused")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto content = from_text<ContentState>(c.content);
    ASSERT_TRUE(content.has_value()) << content.error().message();
    // Each row sets one of the three fields and leaves the other two at their default empty text.
    // A row expecting false therefore also shows that the empty text is not a known value.
    EXPECT_EQ(content->reading.state.known() || content->stage.known() || content->translation_state.known(),
              c.known);
    EXPECT_NE(json::to_text(*content).find(c.written), std::string::npos) << json::to_text(*content);
  }
  EXPECT_EQ(from_text<ContentState>(R"({"reading":{"state":"ready"}})")->reading.state, ReadingState::ready);
  EXPECT_EQ(from_text<ContentState>(R"({"stage":"merging"})")->stage, ContentStage::merging);
  EXPECT_EQ(from_text<ContentState>(R"({"translation_state":"retry"})")->translation_state, TranslationState::retry);
}

}  // namespace
}  // namespace vurn::domain::model
