/*
 * Checks a string field that knows a table of names but also keeps texts outside it. Known names
 * convert to an enumerator and back, while unknown ones survive reading and writing unchanged.
 * Both ways of looking at the field, by value and by text, have to agree after each assignment.
 */
#include "domain/json/open_enum.h"

#include <gtest/gtest.h>

#include "domain/model/event_record.h"
#include "domain/model/source_kind.h"

namespace vurn::domain::json {
namespace {

using model::SourceKind;
using model::SourceKindText;

TEST(OpenEnumTest, EveryNameReadsAsItsValueAndWritesBackTheSame) {
  // Walking the table itself means a newly added row is tested without a change here.
  for (const auto& row : model::source_kind_traits()) {
    const SourceKindText read(row.text);
    ASSERT_EQ(read.value(), row.kind) << row.text;
    EXPECT_EQ(SourceKindText(row.kind).text(), row.text);
    EXPECT_EQ(model::source_kind_name(row.kind), row.text);
  }
}

// A record keeps a text outside the table exactly as it was read, and refuses
// what a string field refuses, with the same texts.
TEST(OpenEnumTest, UnknownTextsAreKeptAndOtherValuesFailAsAString) {
  // "Mail" differs from the known name only in case, so it stays unknown and does not equal the
  // mail enumerator.
  const std::string stored =
      R"({"mail_date":null,"mail_identity":null,"source_kind":"Mail","id":"e","source_id":"s","source":"n",)"
      R"("title":"t","body":"b","conversation_id":"c","priority":"normal","sensitivity":"normal",)"
      R"("created_at":1,"handled":false})";
  auto event = from_text<model::EventRecord>(stored);
  ASSERT_TRUE(event) << event.error().message();
  EXPECT_FALSE(event->source_kind.known());
  EXPECT_NE(event->source_kind, SourceKind::mail);
  EXPECT_EQ(to_text(*event), stored);

  struct Case {
    std::string kind;
    std::string_view error;
  };
  // The text before the value is 15 characters long. The number ends at column 16 and null at 19,
  // while the map is refused at 15, before its brace is consumed.
  const Case cases[] = {
      {"1", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {"null", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"mail":null})", "invalid type: map, expected a string at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto bad = from_text<model::EventRecord>(R"({"source_kind":)" + c.kind + "}");
    ASSERT_FALSE(bad) << c.kind;
    EXPECT_EQ(bad.error().message(), c.error) << c.kind;
  }
}

TEST(OpenEnumTest, ComparesByValueAndByText) {
  SourceKindText kind = SourceKind::webhook;
  EXPECT_EQ(kind, SourceKind::webhook);
  EXPECT_NE(kind, SourceKind::notification);
  EXPECT_EQ(kind, "webhook");
  kind = std::string("local");
  EXPECT_EQ(kind.value(), SourceKind::local);
  // Clearing drops the enumerator along with the text.
  kind.clear();
  EXPECT_TRUE(kind.empty());
  EXPECT_FALSE(kind.known());
}

}  // namespace
}  // namespace vurn::domain::json
