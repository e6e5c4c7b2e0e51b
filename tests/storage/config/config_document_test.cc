/*
 * Checks how TOML text becomes a Document and how a Document becomes text again. The reading tests
 * pass literal texts to read_config_document, or to parse_config_toml followed by
 * Document::from_toml, and compare the resulting values or the error message. Validation is
 * exercised on Documents built in memory, and the last tests write with to_toml and look at the
 * text, the failures and the size limit. The tests share no state: small helpers build a Source or
 * its TOML text, or turn a result into a message so that success and failure compare as plain
 * strings.
 */
#include "storage/config/config_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "domain/model/notification_options.h"
#include "domain/notification_policy/notification_source.h"
#include "support/temp_dir.h"

namespace vurn::storage {
namespace {

using domain::json::Value;
using domain::model::Settings;
using domain::model::ShortcutSettings;
using domain::model::Source;
using vurn::testing::TempDir;
using vurn::testing::write_file;

// The defaults are chosen to pass validation, so a test can break one part at a time through id,
// kind or config. config is JSON text whose parse result is dereferenced unchecked, so it must be
// well formed. id is moved from first, which is why name is built from s.id.
Source make_source(std::string id, std::string kind, std::string_view config = "{}") {
  Source s;
  s.id = std::move(id);
  s.name = "Source " + s.id;
  s.kind = std::move(kind);
  s.enabled = true;
  s.sensitivity = "normal";
  s.config = *domain::json::parse(config);
  s.created_at = 1700000000000;
  return s;
}

// Binary mode returns the bytes exactly as stored, including ones that are not UTF-8. A file that
// cannot be opened reads as an empty string.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A successful read becomes "(read)", so a row that expects an error fails with a visible
// difference instead of calling error() on a result that has none.
std::string message_of(const Result<Document>& r) { return r ? "(read)" : r.error().message(); }

constexpr std::string_view kSourceTail =
    "name = \"n\"\nenabled = true\nsensitivity = \"normal\"\nsummary_enabled = false\n";

// config is pasted in as raw TOML, so a caller can pass something that is no table, such as 5. The
// text opens a [[sources]] header and ends with a newline: several can be joined, but top-level
// keys have to come before the first one.
std::string source_toml(std::string_view id, std::string_view kind, std::string_view config) {
  return "[[sources]]\nid = \"" + std::string(id) + "\"\nkind = \"" + std::string(kind) + "\"\n" +
         std::string(kSourceTail) + "created_at = 1\nconfig = " + std::string(config) + "\n";
}

// Each text must give exactly the listed message. Where a text has several faults, the expected
// message also fixes which check wins.
TEST(ConfigDocumentTest, StartUpTextsLeaveTheFileUntouched) {
  const std::string field_types(kFieldTypesError);
  struct Case {
    std::string text;
    std::string message;
  };
  // The second row has a wrong version, a dotted id, an unaccepted kind and a config that is no
  // table, yet must report the version. 0 and 2 are readable integers with an unsupported value;
  // -1, 4294967296 (2^32, one above the unsigned 32-bit maximum) and 1.0 already fail as field
  // types. Likewise port 70000 is above 65535, the largest 16-bit value.
  const std::vector<Case> cases = {
      {"schema_version = 2\n", std::string(kConfigVersionError)},
      {"schema_version = 2\n" + source_toml("a.b", "fax", "5"), std::string(kConfigVersionError)},
      {"schema_version = 0\n", std::string(kConfigVersionError)},
      {"schema_version = -1\n", field_types},
      {"schema_version = 4294967296\n", field_types},
      {"schema_version = 1.0\n", field_types},
      {"client_theme_pending = 1\n", field_types},
      {"mail_ai_default_migrated = \"true\"\n", field_types},
      {"[settings.server]\nport = 17654.0\n", field_types},
      {"[settings.server]\nport = 70000\n", field_types},
      {"[settings]\nretention_days = \"7\"\n", field_types},
      {"[settings]\nretention_days = 4294967296\n", field_types},
      {"[settings]\nmuted = 1979-05-27\n", field_types},
      {"[settings]\nidle_seconds = -5\n", field_types},
      {"[settings.agents]\nannounce = true\n", field_types},
      {"[settings.speech]\npitch = 2.0\n", field_types},
      {"settings = 5\n", field_types},
      {"sources = [1]\n", field_types},
      {"[sources]\nid = \"x\"\n", field_types},
      {"[[sources]]\nid = \"x\"\nkind = \"local\"\n" + std::string(kSourceTail) + "config = {}\n",
       field_types},
      {"sources = [[0, \"x\", \"n\", \"local\", true, \"normal\", false, \"h\", {}]]\n",
       field_types},
      {"\xff\xfe", std::string(kNotUtf8Error)},
      {"a = \"\xc3\"\n", std::string(kNotUtf8Error)},
      {"password = \"hunter2\n", std::string(kSyntaxError)},
      {"a = 1\na = 2\n", std::string(kSyntaxError)},
      {"[settings]\ntheme = \"blue\"\n", "外观设置无效"},
      {source_toml("sms-1", "sms", "{}") + source_toml("sms-2", "sms", "{}"),
       std::string(kOneSmsSourceError)},
      {source_toml("a.b", "local", "{}"), std::string(kBadSourceError)},
      {source_toml("x", "fax", "{}"), std::string(kBadSourceError)},
      {source_toml("x", "local", "5"), std::string(kBadSourceError)},
      {source_toml("x", "local", "{ password = \"hunter2\" }"), std::string(kSecretInFileError)},
      {source_toml("x", "webhook", "{ token_env = \"vurn_x\" }"), std::string(kBadReferenceError)},
      {source_toml("x", "notification", "{ sender_only = 1 }"),
       std::string(domain::notification_policy::kSwitchValueError)},
  };
  TempDir dir;
  const std::string path = dir / "config.toml";
  for (const Case& c : cases) {
    write_file(path, c.text);
    // The text handed to the reader comes back from disk, so it is both the input and the
    // reference for the comparison after the read.
    const std::string before = read_bytes(path);
    const auto r = read_config_document(before);
    EXPECT_EQ(message_of(r), c.message) << c.text;
    // Two rows carry hunter2, one in an unterminated string and one under a password key. A
    // message must not repeat the value it rejects.
    if (!r) {
      EXPECT_EQ(r.error().message().find("hunter2"), std::string::npos);
    }
    EXPECT_EQ(read_bytes(path), before) << c.text;
  }
}

// Missing keys fall back to defaults and unknown keys or tables are ignored, so an empty text is a
// complete configuration.
TEST(ConfigDocumentTest, AbsentKeysTakeTheirValues) {
  for (std::string_view text : {"", "schema_version = 1\n", "other = [1, 2]\n[extra]\nx = 1\n",
                                "sources = []\n"}) {
    auto r = read_config_document(text);
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(*r, Document{}) << text;
    EXPECT_EQ(r->settings, Settings::defaults());
  }
  // The ids come in the order b, a, c to show that reading keeps the order of the text and does
  // not sort.
  auto read = read_config_document(
      "client_theme_pending = true\n[settings]\nmuted = true\n" + source_toml("b", "local", "{}") +
      source_toml("a", "local", "{}") + source_toml("c", "local", "{}"));
  ASSERT_TRUE(read) << message_of(read);
  EXPECT_TRUE(read->client_theme_pending);
  EXPECT_FALSE(read->mail_ai_default_migrated);
  // One changed field on top of the defaults: a [settings] table with a single key must leave the
  // other settings as they were.
  Settings muted;
  muted.muted = true;
  EXPECT_EQ(read->settings, muted);
  ASSERT_EQ(read->sources.size(), 3U);
  EXPECT_EQ(read->sources[0].id, "b");
  EXPECT_EQ(read->sources[2].id, "c");
  // Neither revision nor token_hint appears in the text; both are optional there and read as 0 and
  // unset.
  EXPECT_EQ(read->sources[0].revision, 0U);
  EXPECT_FALSE(read->sources[0].token_hint);
}

// Headers, inline tables, dotted keys and a profile given as an array must produce equal
// documents. The array lists values by position and stops after two, so its string has to equal
// the default that the other forms leave out, or the comparison at the end would fail.
TEST(ConfigDocumentTest, TableFormsReadAlike) {
  const std::vector<std::string> forms = {
      "[settings]\nmuted = true\n[settings.server]\nport = 18000\n"
      "[settings.speech]\nspeed = 1\n[settings.speech.profiles.en]\nspeed = 1.2\n",
      "settings = { muted = true, server = { port = 18000 }, "
      "speech = { speed = 1, profiles = { en = { speed = 1.2 } } } }\n",
      "settings.muted = true\nsettings.server.port = 18000\nsettings.speech.speed = 1\n"
      "settings.speech.profiles.en.speed = 1.2\n",
      "[settings]\nmuted = true\nserver.port = 18000\nspeech.speed = 1\n"
      "speech.profiles.en = [\"Chinese (Mandarin)_Gentleman\", 1.2]\n",
  };
  std::vector<Document> read;
  for (const std::string& text : forms) {
    auto table = parse_config_toml(text);
    ASSERT_TRUE(table) << text;
    auto d = Document::from_toml(*table);
    ASSERT_TRUE(d) << text;
    read.push_back(*d);
  }
  EXPECT_TRUE(read[0].settings.muted);
  EXPECT_EQ(read[0].settings.server.port, 18000);
  // The text says speed = 1, an integer, and a float field accepts it. The reverse is refused:
  // port = 17654.0 is a field type error in the first test.
  EXPECT_EQ(read[0].settings.speech.speed, 1.0F);
  ASSERT_EQ(read[0].settings.speech.profiles.size(), 1U);
  EXPECT_EQ(read[0].settings.speech.profiles.at("en").speed, 1.2F);
  // No form gives a pitch for the profile, so this is the value a profile takes when the key is
  // absent.
  EXPECT_EQ(read[0].settings.speech.profiles.at("en").pitch, -1);
  // Fields are checked on the first form alone; equality carries those checks over to the rest.
  for (const Document& d : read) EXPECT_EQ(d, read[0]);
}

// An absent or empty shortcuts table gives the default bindings, but a single key makes the table
// count as filled in. With enabled = true alone, the bindings therefore stay empty instead of
// taking their defaults.
TEST(ConfigDocumentTest, EmptyShortcutsTableMeansTheDefaultBindings) {
  struct Case {
    std::string_view text;
    ShortcutSettings expected;
  };
  // The first member is the enabled flag; the five after it are left empty.
  const ShortcutSettings only_disabled{false, {}, {}, {}, {}, {}};
  const Case cases[] = {
      {"[settings.shortcuts]\n", ShortcutSettings::defaults()},
      {"[settings]\nshortcuts = {}\n", ShortcutSettings::defaults()},
      {"[settings]\n", ShortcutSettings::defaults()},
      {"[settings.shortcuts]\nenabled = false\n", only_disabled},
      {"[settings.shortcuts]\nenabled = true\n", ShortcutSettings{}},
  };
  for (const Case& c : cases) {
    auto r = read_config_document(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->settings.shortcuts, c.expected) << c.text;
  }
  // The record reader itself keeps an empty table as read.
  auto raw = Document::deserialize(*parse_config_toml("[settings.shortcuts]\n"));
  // The same text gives defaults() in the first case above, so the replacement is a step outside
  // deserialize.
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->settings.shortcuts, ShortcutSettings{});
}

// A source's config is kept as JSON, so TOML values without a JSON counterpart are converted:
// dates become their text and nan becomes null, while numbers stay numbers.
TEST(ConfigDocumentTest, SourceConfigKeepsOtherTomlValues) {
  auto r = Document::from_toml(*parse_config_toml(source_toml(
      "x", "local", "{ f = nan, when = 1979-05-27T07:32:00Z, day = 1979-05-27, n = [1, 2.5] }")));
  ASSERT_TRUE(r);
  const Value& config = r->sources.at(0).config;
  // This conversion goes one way: a config that holds null cannot be written as TOML again, as
  // WriteFailures shows.
  EXPECT_TRUE(config.find("f")->is_null());
  EXPECT_EQ(config.find("when")->as_string(), "1979-05-27T07:32:00Z");
  EXPECT_EQ(config.find("day")->as_string(), "1979-05-27");
  EXPECT_EQ(*config.find("n"), *domain::json::parse("[1,2.5]"));
  // A source in array form needs all ten values.
  auto positional = Document::from_toml(*parse_config_toml(
      "sources = [[0, \"x\", \"n\", \"local\", true, \"normal\", false, \"h\", {}, 5]]\n"));
  // The tenth value is created_at. The same array without it is a field type error in the first
  // test.
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->sources.at(0).created_at, 5);
  EXPECT_EQ(positional->sources.at(0).token_hint, "h");
}

std::string validation_message(const Document& d) {
  auto ok = d.validate();
  return ok ? "(valid)" : ok.error().message();
}

// Environment references are checked by kind. A webhook's token_env and a mail source's secret_env
// need the VURN_ prefix, followed by nothing or by characters such as those in HOOK_1; lower case,
// a hyphen or a space is refused. A token_env that is no string, or that sits on a local source,
// is not checked.
TEST(ConfigDocumentTest, SourceChecks) {
  const std::string valid = "(valid)";
  const std::string bad_source(kBadSourceError);
  const std::string bad_reference(kBadReferenceError);
  // Wraps one source in an otherwise default document, so the message can come from that source
  // alone.
  auto one = [](Source s) {
    Document d;
    d.sources.push_back(std::move(s));
    return d;
  };
  auto webhook = [](std::string id, std::string_view config) {
    return make_source(std::move(id), "webhook", config);
  };
  struct Case {
    Document document;
    std::string message;
  };
  // An id may have 128 characters but not 129, and takes letters, digits, hyphen and underscore,
  // not a dot or bytes outside ASCII. Secret keys are matched by their whole name whatever they
  // hold: password with "" and authorization with null are refused, while passwords, api_keys and
  // token_hint pass.
  const std::vector<Case> cases = {
      {one(make_source("a", "local")), valid},
      {one(make_source(std::string(128, 'a'), "local")), valid},
      {one(make_source("A-z_09", "mail")), valid},
      {one(make_source(std::string(129, 'a'), "local")), bad_source},
      {one(make_source("", "local")), bad_source},
      {one(make_source("a.b", "local")), bad_source},
      {one(make_source("caf\xc3\xa9", "local")), bad_source},
      {one(make_source("a", "SMS")), bad_source},
      {one(make_source("a", "local", "null")), bad_source},
      {one(make_source("a", "local", "[]")), bad_source},
      {one(webhook("a", R"({"token_env":"VURN_"})")), valid},
      {one(webhook("a", R"({"token_env":"VURN_HOOK_1"})")), valid},
      {one(webhook("a", R"({"token_env":"vurn_hook"})")), bad_reference},
      {one(webhook("a", R"({"token_env":"VURN_A-B"})")), bad_reference},
      {one(webhook("a", R"({"token_env":"VURN_A B"})")), bad_reference},
      {one(webhook("a", R"({"token_env":""})")), bad_reference},
      {one(webhook("a", R"({"token_env":7})")), valid},
      {one(make_source("a", "mail", R"({"secret_env":"MAIL_PASSWORD"})")), bad_reference},
      {one(make_source("a", "local", R"({"token_env":"bad"})")), valid},
      {one(make_source("a", "local", R"({"password":""})")), std::string(kSecretInFileError)},
      {one(make_source("a", "mail", R"({"authorization":null})")),
       std::string(kSecretInFileError)},
      {one(make_source("a", "local", R"({"passwords":1,"token_hint":"x","api_keys":[]})")), valid},
      {one(make_source("a", "notification", R"({"debounce_seconds":0})")),
       std::string(domain::model::kDebounceRangeError)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The rows have no names, so the zero-based index identifies the one that failed.
    EXPECT_EQ(validation_message(cases[i].document), cases[i].message) << "case " << i;
  }

  // Builds two webhooks with the same token_env. Sharing is refused when both are in generated
  // mode and accepted as soon as one of them is in reference mode.
  auto pair = [&](std::string_view first_mode, std::string_view second_mode) {
    Document d;
    d.sources.push_back(webhook(
        "a", R"({"token_env":"VURN_SHARED","token_mode":")" + std::string(first_mode) + "\"}"));
    d.sources.push_back(webhook(
        "b", R"({"token_env":"VURN_SHARED","token_mode":")" + std::string(second_mode) + "\"}"));
    return validation_message(d);
  };
  EXPECT_EQ(pair("generated", "generated"), bad_reference);
  EXPECT_EQ(pair("generated", "reference"), valid);
  EXPECT_EQ(pair("reference", "reference"), valid);
  EXPECT_EQ(pair("reference", "generated"), valid);
  // A webhook and a mail source may not share a variable either, here with no token_mode given.
  Document mail_and_hook;
  mail_and_hook.sources = {webhook("a", R"({"token_env":"VURN_SHARED"})"),
                           make_source("b", "mail", R"({"secret_env":"VURN_SHARED"})")};
  EXPECT_EQ(validation_message(mail_and_hook), bad_reference);

  // Ids must be unique across kinds; a repeated id gets the same message as a malformed one.
  Document duplicate;
  duplicate.sources = {make_source("a", "local"), make_source("a", "mail")};
  EXPECT_EQ(validation_message(duplicate), bad_source);
}

// Faults are added and never taken back, so each new message proves that its check runs before
// those for the earlier faults. From first to last the order is version, settings, the single sms
// source, then the number of sources.
TEST(ConfigDocumentTest, DocumentCheckOrder) {
  Document d;
  // 1000 sources is the largest accepted number; the one added below makes 1001.
  for (int i = 0; i < 1000; ++i) d.sources.push_back(make_source("s" + std::to_string(i), "local"));
  // One sms source is allowed. It is set now so that changing the last source later makes a
  // second.
  d.sources[0].kind = "sms";
  EXPECT_EQ(validation_message(d), "(valid)");
  d.sources.push_back(make_source("extra", "mail"));
  EXPECT_EQ(validation_message(d), kTooManySourcesError);
  d.sources.back().kind = "sms";
  EXPECT_EQ(validation_message(d), kOneSmsSourceError);
  d.settings.theme = "blue";
  EXPECT_EQ(validation_message(d), "外观设置无效");
  d.schema_version = 2;
  EXPECT_EQ(validation_message(d), kConfigVersionError);
}

// Fills in values the round trip could lose: both flags, changed settings, revisions, a token hint
// and a nested config.
Document sample_document() {
  Document d;
  d.client_theme_pending = true;
  d.mail_ai_default_migrated = true;
  d.settings.muted = true;
  d.settings.muted_until = 0;
  d.settings.quiet_start = "22:15";
  d.settings.speech.profiles.erase("en");
  // The two raw strings join into one JSON text. Its escapes decode to real quotes and a line
  // break, which the TOML writer has to escape again.
  Source hook = make_source("build-bot", "webhook",
                            R"({"token_env":"VURN_SOURCE_BUILD_BOT_TOKEN","z":{"q":[1,{"k":"v"}]},)"
                            R"("a":"x \"quoted\"\n"})");
  hook.revision = 9;
  hook.token_hint = "ab12";
  Source mail = make_source("work", "mail", R"({"host":"imap.example","port":993})");
  mail.revision = 4;
  d.sources = {hook, mail};
  return d;
}

TEST(ConfigDocumentTest, WritesAndReadsBack) {
  const Document d = sample_document();
  auto text = d.to_toml();
  ASSERT_TRUE(text) << text.error().message();
  // The plain keys must come before the first table header, because TOML would otherwise read them
  // as members of that table.
  EXPECT_TRUE(text->starts_with(
      "schema_version = 1\nclient_theme_pending = true\nmail_ai_default_migrated = true\n"))
      << *text;
  EXPECT_EQ(text->find("revision"), std::string::npos) << *text;
  EXPECT_LT(text->find("[settings]\n"), text->find("[[sources]]\n"));
  // Source keys in the record's order: id, name, kind, enabled, ..., created_at.
  const std::string first = text->substr(text->find("[[sources]]"));
  EXPECT_TRUE(first.starts_with("[[sources]]\nid = \"build-bot\"\nname = ")) << first;
  EXPECT_LT(first.find("kind = \"webhook\""), first.find("enabled = true"));
  EXPECT_LT(first.find("token_hint = "), first.find("created_at = "));
  auto back = read_config_document(*text);
  ASSERT_TRUE(back) << message_of(back) << "\n" << *text;
  Document expected = d;
  // Revisions are not written, so 9 and 4 come back as 0; everything else must survive.
  for (Source& s : expected.sources) s.revision = 0;
  EXPECT_EQ(*back, expected);
  // Writing what was read gives the same bytes, so loading and saving alone does not alter a file.
  EXPECT_EQ(back->to_toml(), text);

  auto empty = Document{}.to_toml();
  ASSERT_TRUE(empty);
  // An empty list is written out as a key instead of being left out.
  EXPECT_NE(empty->find("sources = []\n"), std::string::npos) << *empty;
  EXPECT_EQ(read_config_document(*empty), Document{});
}

TEST(ConfigDocumentTest, WriteFailures) {
  Document invalid = sample_document();
  // null could not be encoded either, so getting the secret message shows that validation runs
  // before encoding.
  invalid.sources[1].config = *domain::json::parse(R"({"token":null})");
  EXPECT_EQ(invalid.to_toml().error().message(), kSecretInFileError);

  Document with_null = sample_document();
  // host is an allowed key, so validation passes and the write fails because TOML has no null.
  with_null.sources[1].config = *domain::json::parse(R"({"host":null})");
  EXPECT_EQ(with_null.to_toml().error().message(), kCannotEncodeError);

  Document huge_integer = sample_document();
  // This is 2^64 - 1, while a TOML integer is signed and ends at 9223372036854775807. The settings
  // field below meets the same limit.
  huge_integer.sources[1].config = *domain::json::parse(R"({"n":18446744073709551615})");
  EXPECT_EQ(huge_integer.to_toml().error().message(), kCannotEncodeError);

  Document huge_setting;
  huge_setting.settings.away_poll_seconds = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(huge_setting.to_toml().error().message(), kCannotEncodeError);

  Document bad_bytes;
  // A lone 0xff byte is not UTF-8, and TOML text has to be.
  bad_bytes.settings.output_device = "\xff";
  EXPECT_EQ(bad_bytes.to_toml().error().message(), kCannotEncodeError);
}

TEST(ConfigDocumentTest, SizeCapAllowsExactlyTheLargestText) {
  Document d;
  d.sources.push_back(make_source("big", "local"));
  // With an empty name, base counts everything except the name. Each 'n' needs no escaping and
  // adds one byte, so a name of limit minus base bytes lands exactly on the limit.
  d.sources[0].name.clear();
  const std::size_t base = d.to_toml()->size();
  d.sources[0].name.assign(kMaxConfigTomlBytes - base, 'n');
  auto exact = d.to_toml();
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kMaxConfigTomlBytes);
  // One byte more must fail, which makes the limit inclusive.
  d.sources[0].name += 'n';
  EXPECT_EQ(d.to_toml().error().message(), kTooLargeError);
}

}  // namespace
}  // namespace vurn::storage
