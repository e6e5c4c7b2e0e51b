/*
 * Pins the stored form of an event: the exact bytes written, the defaults for keys that older
 * events lack, and the messages for text that can't be read. sample() builds the same event that
 * kStored spells out, so the two must be changed together.
 */
#include "domain/model/event_record.h"

#include <gtest/gtest.h>

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::to_text;

constexpr std::string_view kStored =
    R"({"mail_date":null,"mail_identity":null,"source_kind":"notification","id":"e1",)"
    R"("source_id":"s1","source":"Chat","title":"Ann","body":"hi","conversation_id":"c",)"
    R"("priority":"normal","sensitivity":"normal","created_at":-5,"handled":false})";

EventRecord sample() {
  EventRecord e;
  e.source_kind = "notification";
  e.id = "e1";
  e.source_id = "s1";
  e.source = "Chat";
  e.title = "Ann";
  e.body = "hi";
  e.conversation_id = "c";
  e.priority = "normal";
  e.sensitivity = "normal";
  e.created_at = -5;
  return e;
}

TEST(EventRecordTest, WritesMailFieldsFirstAsNullAndHandledLast) {
  EXPECT_EQ(to_text(sample()), kStored);
}

TEST(EventRecordTest, BothWrittenFormsReadBack) {
  EventRecord e = sample();
  e.mail_date = "Tue, 1 Oct 2024";
  e.mail_identity = "acct:INBOX:7:42";
  e.handled = true;
  EXPECT_EQ(from_text<EventRecord>(to_text(e)), e);
  EXPECT_EQ(json::from_value<EventRecord>(json::to_value(e)), e);
}

TEST(EventRecordTest, OlderEventWithoutKindOrMailFieldsReadsDefaults) {
  // Three keys are left out here, source_kind and both mail fields, and none of them is an error;
  // the unknown nested key is skipped whole.
  auto e = from_text<EventRecord>(
      R"({"id":"e1","source_id":"s1","source":"Chat","title":"Ann","body":"hi",)"
      R"("conversation_id":"c","priority":"normal","sensitivity":"normal","created_at":-5,)"
      R"("handled":false,"extra":[1,{"x":null}]})");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->source_kind, "");
  EXPECT_FALSE(e->mail_date);
  EXPECT_FALSE(e->mail_identity);
}

TEST(EventRecordTest, ReadErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A missing key is reported at the closing brace, so the column equals the text's length. In the
  // array, two nulls fill the mail fields and source_kind takes its default, so id at index 3 is
  // the first without a value: "length 3".
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"e","source_id":"s"})", "missing field `source` at line 1 column 26"},
      {"[null,null]", "invalid length 3, expected struct EventRecord with 13 elements at line 1 column 11"},
      {R"({"handled":null})", "invalid type: null, expected a boolean at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto e = from_text<EventRecord>(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vurn::domain::model
