/*
 * Checks how a Source is written to and read from JSON and TOML, and which edits count as a
 * visible change. One sample record feeds the writing tests, which compare whole output texts, and
 * the round trips, which compare the record read back with the one written. The two formats differ
 * on missing values: JSON writes an unset token hint as null, while TOML, which has no null,
 * leaves the key out and refuses a null anywhere in the config. The failure tests pin exact
 * messages, including positions for JSON text.
 */
#include "domain/model/source.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <limits>

#include "domain/model/source_toml.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::to_text;

// token_hint and summary_enabled are left as constructed, that is unset and false. The config keys
// are deliberately unsorted, with sender_only before bundle_id and z before a, so the TOML test
// can tell sorted output from insertion order.
Source chat_source() {
  Source s;
  s.revision = 3;
  s.id = "s1";
  s.name = "Chat \"群\"";
  s.kind = "notification";
  s.enabled = true;
  s.sensitivity = "normal";
  s.config = *json::parse(
      R"({"sender_only":true,"bundle_id":"com.example.chat","include_keywords":["a","b"],)"
      R"("nested":{"z":1.5,"a":-2},"list":[[1],{"k":"v"}]})");
  s.created_at = 1700000000000;
  return s;
}

TEST(SourceTest, WritesUnsetTokenHintAsNullInDeclarationOrder) {
  Source s = chat_source();
  // An empty object is written as {}, whereas a default json::Value is null and would be written
  // as such.
  s.config = json::Value(json::Object{});
  EXPECT_EQ(to_text(s),
            R"({"revision":3,"id":"s1","name":"Chat \"群\"","kind":"notification","enabled":true,)"
            R"("sensitivity":"normal","summary_enabled":false,"token_hint":null,"config":{},)"
            R"("created_at":1700000000000})");
}

// Text and json::Value are separate routes, and both have to give back an equal record, nested
// config and mixed number types included.
TEST(SourceTest, BothWrittenFormsReadBack) {
  Source s = chat_source();
  s.token_hint = "ab12";
  EXPECT_EQ(from_text<Source>(to_text(s)), s);
  EXPECT_EQ(json::from_value<Source>(json::to_value(s)), s);
}

TEST(SourceTest, MissingRevisionReadsZeroAndNullConfigIsKept) {
  // An absent revision or token_hint is filled in, but an absent config is an error, as the next
  // test shows. An explicit null counts as present and is not turned into {}.
  auto s = from_text<Source>(
      R"({"id":"x","name":"n","kind":"webhook","enabled":false,"sensitivity":"normal",)"
      R"("summary_enabled":true,"config":null,"created_at":1})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->revision, 0u);
  EXPECT_FALSE(s->token_hint);
  EXPECT_TRUE(s->config.is_null());
  EXPECT_NE(to_text(*s).find(R"("config":null,)"), std::string::npos);
}

TEST(SourceTest, ReadErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Positions point at the last character read. The first text is 109 characters long, and a
  // missing field is only known at its closing brace. The second shows that an array is read as
  // fields in order: it ends at column 42 with 7 of the 10 elements. In the third, column 14 is
  // the digit of -1.
  const Case cases[] = {
      {R"({"id":"x","name":"n","kind":"k","enabled":false,"sensitivity":"normal",)"
       R"("summary_enabled":true,"created_at":1})",
       "missing field `config` at line 1 column 109"},
      {R"([0,"id","name","kind",true,"normal",false])",
       "invalid length 7, expected struct Source with 10 elements at line 1 column 42"},
      {R"({"revision":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 14"},
  };
  for (const Case& c : cases) {
    auto s = from_text<Source>(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message(), c.error) << c.text;
  }
}

TEST(SourceTest, LocalUiSourceIsTheBuiltInRecord) {
  // The argument comes back as created_at.
  EXPECT_EQ(to_text(local_ui_source(42)),
            R"({"revision":0,"id":"local-ui","name":"手动播报","kind":"local","enabled":true,)"
            R"("sensitivity":"normal","summary_enabled":false,"token_hint":null,"config":{},)"
            R"("created_at":42})");
}

TEST(SourceTomlTest, WritesKeysInByteOrderWithoutUnsetTokenHint) {
  auto table = source_to_toml(chat_source());
  ASSERT_TRUE(table) << table.error().message();
  // Tables follow the plain keys, whatever their place in the byte order, since in TOML a key
  // after a [config] header would belong to that table. The table inside the list stays inline
  // because its neighbour is an array.
  EXPECT_EQ(toml::write(*table),
            "created_at = 1700000000000\n"
            "enabled = true\n"
            "id = \"s1\"\n"
            "kind = \"notification\"\n"
            "name = \"Chat \\\"群\\\"\"\n"
            "revision = 3\n"
            "sensitivity = \"normal\"\n"
            "summary_enabled = false\n"
            "\n[config]\n"
            "bundle_id = \"com.example.chat\"\n"
            "include_keywords = [\"a\", \"b\"]\n"
            "list = [[1], { k = \"v\" }]\n"
            "sender_only = true\n"
            "\n[config.nested]\n"
            "a = -2\n"
            "z = 1.5\n");
}

TEST(SourceTomlTest, ConfigFileTableLeavesOutRevisionAndReadsBackAsZero) {
  Source s = chat_source();
  s.token_hint = "ab12";
  auto table = source_to_config_file_table(s);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_FALSE(table->find("revision"));
  ASSERT_TRUE(table->find("token_hint"));

  // Goes through text, so the written form is also shown to parse. The leading :: selects the
  // toml++ namespace from global scope.
  const ::toml::table parsed = ::toml::parse(toml::write(*table));
  auto back = source_from_toml(parsed);
  ASSERT_TRUE(back) << back.error().message();
  // The sample has revision 3, which the config file form drops, so the reader falls back to 0.
  s.revision = 0;
  EXPECT_EQ(*back, s);

  auto with_revision = source_to_toml(chat_source());
  ASSERT_TRUE(with_revision);
  EXPECT_EQ(source_from_toml(::toml::parse(toml::write(*with_revision))), chat_source());
}

// TOML integers are signed 64-bit, so 9223372036854775807 is the largest that can be written, and
// one more is refused in the config and in revision alike. One bad value, however deep, yields an
// error and no partial table.
TEST(SourceTomlTest, UnwritableSourcesFailAsAWhole) {
  struct Case {
    std::string_view name;
    std::function<void(Source&)> change;
    std::string_view error;
  };
  const Case cases[] = {
      {"null config", [](Source& s) { s.config = json::Value(); }, "unsupported None value"},
      {"null deep inside", [](Source& s) { s.config = *json::parse(R"({"a":{"b":[1,null]}})"); },
       "unsupported None value"},
      {"integer too large",
       [](Source& s) { s.config = *json::parse(R"({"n":9223372036854775808})"); },
       "u64 value was too large"},
      {"revision too large",
       [](Source& s) {
         // The cast comes before the addition because adding 1 to the signed maximum would
         // overflow, which is undefined.
         s.revision = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
       },
       "u64 value was too large"},
  };
  for (const Case& c : cases) {
    Source s = chat_source();
    c.change(s);
    auto table = source_to_toml(s);
    ASSERT_FALSE(table) << c.name;
    EXPECT_EQ(table.error().message(), c.error) << c.name;
  }
  Source largest = chat_source();
  largest.config = *json::parse(R"({"n":9223372036854775807})");
  EXPECT_TRUE(source_to_toml(largest));
}

TEST(SourceTomlTest, ReadingUsesTheRecordRules) {
  struct Case {
    std::string_view toml;
    std::string_view error;
  };
  // The messages match those for JSON but end without a line and column.
  const Case cases[] = {
      {"id = \"x\"\nname = \"n\"\nkind = \"local\"\nenabled = true\nsensitivity = \"normal\"\n"
       "summary_enabled = false\ncreated_at = 1\n",
       "missing field `config`"},
      {"id = \"x\"\nname = \"n\"\nkind = \"local\"\nenabled = \"yes\"\nsensitivity = \"normal\"\n"
       "summary_enabled = false\ncreated_at = 1\nconfig = {}\n",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    auto s = source_from_toml(::toml::parse(c.toml));
    ASSERT_FALSE(s) << c.toml;
    EXPECT_EQ(s.error().message(), c.error) << c.toml;
  }
  // JSON has no date type, so a TOML date inside the config arrives as a string in its ISO form.
  auto dated = source_from_toml(::toml::parse(
      "id = \"x\"\nname = \"n\"\nkind = \"local\"\nenabled = true\nsensitivity = \"normal\"\n"
      "summary_enabled = false\ncreated_at = 1\nconfig = { at = 1979-05-27 }\n"));
  ASSERT_TRUE(dated) << dated.error().message();
  EXPECT_EQ(json::to_text(dated->config), R"({"at":"1979-05-27"})");
}

// Only what is shown counts: name, summary switch, bundle id and, for notification sources, the
// sender-only flag. Names are compared with case, so "chat" differs from "Chat". A missing
// sender_only equals false, while a bundle id that is removed or becomes a number is a change.
TEST(SourceTest, PresentationChangedByWhatTheJobsShow) {
  Source stored;
  stored.kind = "notification";
  stored.name = "Chat";
  stored.config = *json::parse(R"({"sender_only":false,"bundle_id":"a.b","other":1})");
  struct Case {
    const char* label;
    void (*edit)(Source&);
    bool changed;
  } cases[] = {
      {"nothing", [](Source&) {}, false},
      {"other config key", [](Source& s) { s.config.set("other", json::Value(2)); }, false},
      {"enabled", [](Source& s) { s.enabled = !s.enabled; }, false},
      {"summaries", [](Source& s) { s.summary_enabled = true; }, true},
      {"name", [](Source& s) { s.name = "chat"; }, true},
      {"sender only", [](Source& s) { s.config.set("sender_only", json::Value(true)); }, true},
      {"sender only missing reads false", [](Source& s) { s.config.as_object().erase("sender_only"); }, false},
      {"bundle id", [](Source& s) { s.config.set("bundle_id", json::Value(1)); }, true},
      {"bundle id removed", [](Source& s) { s.config.as_object().erase("bundle_id"); }, true},
  };
  for (const Case& c : cases) {
    Source edited = stored;
    c.edit(edited);
    EXPECT_EQ(Source::presentation_changed(stored, edited), c.changed) << c.label;
  }
  // Only notification sources have the sender-only flag.
  Source mail = stored;
  // The config edit below is the one that counts as a change for a notification source in the
  // table above.
  mail.kind = "mail";
  Source edited = mail;
  edited.config.set("sender_only", json::Value(true));
  EXPECT_FALSE(Source::presentation_changed(mail, edited));
}

}  // namespace
}  // namespace vurn::domain::model
