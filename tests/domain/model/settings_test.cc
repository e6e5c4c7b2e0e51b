/*
 * Exercises the whole settings record through its three outward forms: the plain serialized value,
 * the canonical JSON value with rounded speech numbers, and TOML. Reading is lenient about missing
 * keys but strict about kinds and ranges, and the expected messages are pinned down to the column.
 * Several tests rest on the difference between an absent sub-record, which takes its full
 * defaults, and a present one, which fills its gaps by its own rules. The TOML tests send a record
 * to text, parse it with toml++, bridge it to JSON and read it with the same deserializer.
 */
#include "domain/model/settings.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <limits>
#include <string>
#include <vector>

#include "domain/json/text_writer.h"
#include "domain/toml/json_bridge.h"

namespace vurn::domain::model {
namespace {

// Yields "<ok>" on success, so a case that unexpectedly reads shows up as a text mismatch and
// error() is not called on a success.
std::string error_of(const auto& result) { return result ? "<ok>" : result.error().message(); }

// Keeps the object's own iteration order, so comparing the result checks the order as well as the
// set of keys.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, e] : v.as_object()) keys.push_back(k);
  return keys;
}

TEST(SettingsTest, DefaultsAsCanonicalJson) {
  const Settings s = Settings::defaults();
  EXPECT_EQ(s.salutation, "\xe5\x85\x88\xe7\x94\x9f");
  const json::Value v = s.to_json_value();
  // These are 38 of the 39 fields; calendar_ics_url is missing because it is unset.
  EXPECT_EQ(keys_of(v),
            (std::vector<std::string>{
                "agents", "autostart", "away_poll_seconds", "calendar_enabled",
                "calendar_meeting_guard", "calendar_pre_meeting_minutes", "camera_assist_enabled",
                "camera_device_id", "caption_mode", "duck_other_audio", "identity_ttl_seconds",
                "idle_seconds", "merge_window_seconds", "morning_briefing_enabled", "muted",
                "muted_until", "notifications_enabled", "onboarding_completed", "output_device",
                "output_language", "pause_during_camera", "pause_during_meetings", "paused",
                "presence_enabled", "quiet", "quiet_end", "quiet_schedule_enabled", "quiet_start",
                "require_headphones", "respect_system_focus", "retention_days", "salutation",
                "server", "shortcuts", "show_in_dock", "speech", "summary", "theme"}));
  const std::string speech =
      R"({"base_url":"https://api.minimaxi.com/v1/t2a_v2","model":"speech-2.8-hd",)"
      R"("openai":{"base_url":"https://api.openai.com/v1","instructions":"","model":"gpt-realtime-2.1-mini",)"
      R"("profiles":{"en":{"speed":1.0,"voice_id":"onyx"},"zh":{"speed":1.1,"voice_id":"coral"}},)"
      R"("reuse_summary_credentials":false},"pitch":-1,)"
      R"("profiles":{"en":{"pitch":-1,"speed":1.0,"voice_id":"English_Trustworthy_Man"},)"
      R"("zh":{"pitch":-1,"speed":1.1,"voice_id":"Chinese (Mandarin)_Gentleman"}},)"
      R"("pronunciation_dict":{"tone":["VURN/Vurn"]},"provider":"minimax","speed":1.1,)"
      R"("voice_id":"Chinese (Mandarin)_Gentleman","volume":1.0})";
  EXPECT_EQ(json::to_text(*v.find("speech")), speech);
  EXPECT_EQ(json::to_text(*v.find("summary")),
            R"({"base_url":"https://api.openai.com/v1","context_tokens":16384,"fallback_base_url":"",)"
            R"("fallback_enabled":false,"fallback_model":"","fallback_reuse_key":true,"model":"",)"
            R"("style":"standard"})");
  EXPECT_EQ(json::to_text(*v.find("server")), R"({"enabled":true,"host":"127.0.0.1","port":17654})");
  EXPECT_EQ(json::to_text(*v.find("shortcuts")),
            R"({"check_and_speak":"Control+Alt+Shift+O","enabled":true,)"
            R"("replay_last":"Control+Alt+Shift+Left","skip_current":"Control+Alt+Shift+Right",)"
            R"("toggle_mute":"Control+Alt+Shift+M","toggle_pause":"Control+Alt+Shift+P"})");
  EXPECT_EQ(json::to_text(*v.find("agents")),
            R"({"announce_completion":true,"include_project":false,"mcp_playback":false,)"
            R"("mcp_presence":false,"mcp_reminders":false,"rules":[]})");
  // An unset muted_until is written as null, whereas an unset calendar_ics_url gets no key.
  EXPECT_TRUE(v.find("muted_until")->is_null());
  // The rounded numbers still read back to the same floats, since 1.1 converts to exactly 1.1F.
  EXPECT_EQ(Settings::deserialize(v), s);
}

TEST(SettingsTest, CanonicalValueRoundsWithoutTouchingTheRecord) {
  Settings s;
  s.speech.speed = 1.1F;
  // As a float, 0.95 lies just below 0.95, so rounding to one decimal gives 0.9 and not 1.0.
  // Profile speeds keep two decimals: 0.125 is exact in binary, and the tie goes up to 0.13.
  s.speech.volume = 0.95F;
  s.speech.profiles.clear();
  s.speech.profiles["en"] = {"e", 0.125F, 0};
  s.speech.openai.profiles["zh"].speed = 1.255F;
  s.output_language = "en";
  const Settings before = s;
  // The plain value keeps the widened floats.
  EXPECT_EQ(json::to_text(*s.serialize().find("speech")->find("speed")), "1.100000023841858");

  const json::Value v = s.to_json_value();
  // Rounding and the filled-in "zh" profile below must show up in the returned value alone, never
  // in the record.
  EXPECT_EQ(s, before);
  const json::Value& speech = *v.find("speech");
  EXPECT_EQ(json::to_text(*speech.find("speed")), "1.1");
  EXPECT_EQ(json::to_text(*speech.find("volume")), "0.9");
  EXPECT_EQ(json::to_text(*speech.find("profiles")),
            R"({"en":{"pitch":0,"speed":0.13,"voice_id":"e"},)"
            R"("zh":{"pitch":-1,"speed":1.1,"voice_id":"Chinese (Mandarin)_Gentleman"}})");
  // 1.255 as a float is 1.25499999..., which rounds down.
  EXPECT_EQ(json::to_text(*speech.find("openai")->find("profiles")->find("zh")->find("speed")),
            "1.25");

  s.speech.speed = std::numeric_limits<float>::infinity();
  // JSON has no infinity, so the canonical value carries null.
  EXPECT_TRUE(s.to_json_value().find("speech")->find("speed")->is_null());
}

TEST(SettingsTest, OmittedAndNullValues) {
  Settings s;
  EXPECT_EQ(s.serialize().find("calendar_ics_url"), nullptr);
  s.calendar_ics_url = "https://example.com/a.ics";
  s.muted_until = -5;
  const json::Value v = s.serialize();
  EXPECT_EQ(v.find("calendar_ics_url")->as_string(), "https://example.com/a.ics");
  EXPECT_EQ(json::to_text(*v.find("muted_until")), "-5");
  // Reads from text here, while the defaults test reads from a value; both overloads must give the
  // same record.
  EXPECT_EQ(Settings::deserialize(json::to_text(v)), s);
  EXPECT_EQ(Settings::deserialize(R"({"muted_until":null})")->muted_until, std::nullopt);
}

TEST(SettingsTest, LenientReading) {
  EXPECT_EQ(Settings::deserialize("{}"), Settings::defaults());
  // An empty array is a record with no positions given, so it takes the defaults just as an empty
  // object does.
  EXPECT_EQ(Settings::deserialize("[]"), Settings::defaults());
  EXPECT_EQ(Settings::deserialize(json::Value(json::Array{})), Settings::defaults());

  auto s = Settings::deserialize(R"({"theme":"blue","extra":[1,{"a":null}]})");
  ASSERT_TRUE(s) << error_of(s);
  Settings expected;
  expected.theme = "blue";
  EXPECT_EQ(*s, expected);

  // A present sub-record fills its missing keys by its own rules.
  s = Settings::deserialize(R"({"agents":{},"shortcuts":{"enabled":false},"speech":{}})");
  ASSERT_TRUE(s) << error_of(s);
  EXPECT_FALSE(s->agents.announce_completion);
  EXPECT_TRUE(Settings::deserialize("{}")->agents.announce_completion);
  EXPECT_EQ(s->shortcuts, (ShortcutSettings{false, {}, {}, {}, {}, {}}));
  EXPECT_TRUE(s->speech.profiles.empty());
  EXPECT_EQ(s->speech.openai, OpenAiSpeechSettings::defaults());
  EXPECT_EQ(s->speech.pronunciation_dict.tone, std::vector<std::string>{"VURN/Vurn"});

  // The array form goes by field position: agents, output_language, theme. The empty object at
  // position 0 counts as a present agents record, and the positions after the third take their
  // defaults.
  s = Settings::deserialize(R"([{}, "en", "dark"])");
  ASSERT_TRUE(s) << error_of(s);
  EXPECT_FALSE(s->agents.announce_completion);
  EXPECT_EQ(s->output_language, "en");
  EXPECT_EQ(s->theme, "dark");
  EXPECT_EQ(s->salutation, Settings::defaults().salutation);

  // The same rule holds one level deeper: naming a single openai key costs that record its default
  // profiles. A rule without a language applies to "all", and its missing replacement text is
  // empty.
  s = Settings::deserialize(
      R"({"speech":{"openai":{"base_url":"x"},"profiles":{"zh":{"voice_id":"v"}},"pronunciation_dict":{"rules":[{"word":"w"}]}}})");
  ASSERT_TRUE(s) << error_of(s);
  EXPECT_TRUE(s->speech.openai.profiles.empty());
  EXPECT_EQ(s->speech.profiles.at("zh"), (SpeechProfile{"v", 1.1F, -1}));
  EXPECT_EQ(s->speech.pronunciation_dict.rules, (std::vector<PronunciationRule>{{"w", "", "all"}}));
}

TEST(SettingsTest, ReadingFailures) {
  // The 39 fields of the default record in order, and one more.
  const json::Value defaults = Settings::defaults().serialize();
  json::Array fields;
  for (std::string_view key : json::detail::field_keys<Settings>()) {
    const json::Value* v = defaults.find(key);
    // An unset calendar_ics_url is not in the serialized value, so an empty string holds its
    // position; skipping it would shift the fields after it.
    fields.push_back(v ? *v : json::Value(""));
  }
  ASSERT_TRUE(Settings::deserialize(json::Value(fields)));
  // The 39 elements above read well, so this extra one is the sole cause of the failures below.
  // Being a single character, it also makes the expected column easy to work out.
  fields.push_back(json::Value(0));
  const std::string forty_elements = json::to_text(json::Value(fields));
  // A wrong kind gives "invalid type", even for 7.0 where an integer is wanted; a number of the
  // right kind but out of range gives "invalid value". For scalars the column is the end of the
  // token: in the first case 18 characters precede 7.0, which ends at column 21. 1e308 fits a
  // double but not a float. The agents record refuses unknown keys, while the top level skips
  // them. In the forty-element text the closing bracket is last, so size - 1 is the column of the
  // extra 0.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"retention_days":7.0})", "invalid type: floating point `7.0`, expected u32 at line 1 column 21"},
      {R"({"retention_days":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 21"},
      {R"({"retention_days":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"retention_days":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"muted":null})", "invalid type: null, expected a boolean at line 1 column 13"},
      {R"({"muted":1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"muted":true,"muted":false})", "duplicate field `muted` at line 1 column 21"},
      {R"("x")", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
      {R"({"speech":5})", "invalid type: integer `5`, expected struct SpeechSettings at line 1 column 11"},
      {R"({"speech":{"pitch":1.0}})", "invalid type: floating point `1.0`, expected i32 at line 1 column 22"},
      {R"({"speech":{"pitch":3000000000}})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 29"},
      {R"({"speech":{"speed":"1.1"}})", "invalid type: string \"1.1\", expected f32 at line 1 column 24"},
      {R"({"speech":{"speed":1,"speed":2}})", "duplicate field `speed` at line 1 column 28"},
      {R"({"speech":{"profiles":{"":{"speed":1e308}}}})",
       "invalid value: floating point `1e+308`, expected f32 at line 1 column 40"},
      {R"({"speech":{"speed":-3.5e38}})",
       "invalid value: floating point `-3.5e+38`, expected f32 at line 1 column 26"},
      {R"({"server":{"port":70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {R"({"shortcuts":{"toggle_mute":1}})", "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"({"summary":{"context_tokens":1.5}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 32"},
      {R"({"speech":{"profiles":[]}})", "invalid type: sequence, expected a map at line 1 column 22"},
      {R"({"agents":{"x":1}})", "unknown field `x`, expected one of `announce_completion`, `include_project`, "
                               "`mcp_reminders`, `mcp_playback`, `mcp_presence`, `rules` at line 1 column 14"},
      {forty_elements, "trailing characters at line 1 column " +
                           std::to_string(forty_elements.size() - 1)},
      {R"({"muted":)", "EOF while parsing a value at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(Settings::deserialize(c.text)), c.error) << c.text;

  // Parsed first, the same array fails with another message: a value can be counted in full and
  // has no text position to report.
  auto value = json::parse(forty_elements);
  EXPECT_EQ(error_of(Settings::deserialize(*value)),
            "invalid length 40, expected fewer elements in array");
  // The openai record has six positions, with null standing for an unset credential_origin, so the
  // 1 is the element too many.
  EXPECT_EQ(error_of(Settings::deserialize(*json::parse(R"({"speech":{"openai":["u","m",false,"",null,{},1]}})"))),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(error_of(Settings::deserialize(*json::parse(R"({"speech":{"speed":1e39}})"))),
            "invalid value: floating point `1e+39`, expected f32");
  // The largest float reads back as itself.
  auto largest = Settings::deserialize(R"({"speech":{"speed":3.4028234663852886e38}})");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->speech.speed, std::numeric_limits<float>::max());
  // Readable values that break a limit are the validator's business.
  EXPECT_TRUE(Settings::deserialize(R"({"retention_days":400,"caption_mode":"sometimes"})"));
}

// Fields are numbered from 0 in record order, and a name that is not found gives the field count:
// 39, 11 and 10 for the three records. Lookup is case-sensitive, so "Autostart" misses. Moving or
// adding a field shifts these numbers.
TEST(SettingsTest, FieldNumbers) {
  EXPECT_EQ(settings_field_index("agents"), 0U);
  EXPECT_EQ(settings_field_index("muted_until"), 12U);
  EXPECT_EQ(settings_field_index("autostart"), 38U);
  EXPECT_EQ(settings_field_index("Autostart"), 39U);
  EXPECT_EQ(speech_settings_field_index("openai"), 10U);
  EXPECT_EQ(speech_settings_field_index("voice"), 11U);
  EXPECT_EQ(summary_settings_field_index("fallback_credential_origin"), 9U);
  EXPECT_EQ(summary_settings_field_index(""), 10U);
}

// In this namespace `toml::` names the project's own vurn::domain::toml, while `::toml::` is the
// toml++ library. value() needs a successful conversion, so the test for refused values calls
// to_table itself.
toml::Table settings_table(const Settings& s) { return toml::to_table(s).value(); }

TEST(SettingsTest, TomlFormRoundTrips) {
  Settings s;
  s.speech.original_endpoint = "https://custom.example/v1/t2a_v2";
  s.speech.pronunciation_dict.rules = {{"GPU", "G P U", "en"}};
  s.speech.speed = 1.3F;
  // A set but empty origin has to come back as set, not as missing.
  s.summary.credential_origin = "";
  // An unset shortcut leaves no key in the TOML. It comes back unset because the shortcuts table
  // is still present, and a present table does not restore default bindings.
  s.shortcuts.toggle_pause.reset();
  s.muted_until = 1700000000000;
  // TOML integers are signed 64-bit, so this is the largest value the unsigned field can carry
  // through.
  s.identity_ttl_seconds = std::numeric_limits<std::int64_t>::max();
  s.agents.rules = {{std::string(64, 'a'), "shop", agent::Route::quiet}};

  const std::string text = toml::write(settings_table(s));
  auto parsed = ::toml::parse(text);
  auto back = Settings::deserialize(toml::to_json(parsed));
  ASSERT_TRUE(back) << error_of(back) << "\n" << text;
  EXPECT_EQ(*back, s) << text;
  // The float must be written as 1.3, not as the longer digits of its widened double.
  EXPECT_NE(text.find("speed = 1.3\n"), std::string::npos) << text;

  // Field order, and what TOML leaves out.
  const Settings d;
  // The table follows field order, not the alphabetical order of the JSON value. muted_until is
  // field 12 but has no entry when unset, so a later field, shortcuts, stands at position 12.
  const toml::Table table = settings_table(d);
  ASSERT_EQ(table.items().size(), 37U);  // no muted_until, no calendar_ics_url
  EXPECT_EQ(table.items()[0].first, "agents");
  EXPECT_EQ(table.items()[5].first, "speech");
  EXPECT_EQ(table.items()[12].first, "shortcuts");
  EXPECT_EQ(table.items().back().first, "autostart");
  // A default-constructed ShortcutSettings has no bindings, and unset ones are dropped because
  // TOML has no null; `enabled` alone remains.
  ShortcutSettings empty;
  const toml::Table shortcuts = toml::to_table(empty).value();
  ASSERT_EQ(shortcuts.items().size(), 1U);
  EXPECT_EQ(shortcuts.items()[0].first, "enabled");

  auto from_default = Settings::deserialize(toml::to_json(::toml::parse(toml::write(table))));
  ASSERT_TRUE(from_default) << error_of(from_default);
  EXPECT_EQ(*from_default, d);
}

TEST(SettingsTest, TomlRefusesUnsignedValuesAboveTheLargestTomlInteger) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The lambdas capture nothing, which lets them convert to plain function pointers; kLargest can
  // be used inside them because it is a constexpr whose value is simply read.
  const struct {
    const char* what;
    void (*change)(Settings&);
  } cases[] = {
      {"settings field", [](Settings& s) { s.identity_ttl_seconds = kLargest + 1; }},
      {"largest u64", [](Settings& s) { s.away_poll_seconds = std::numeric_limits<std::uint64_t>::max(); }},
  };
  for (const auto& c : cases) {
    Settings s;
    c.change(s);
    auto table = toml::to_table(s);
    ASSERT_FALSE(table) << c.what;
    EXPECT_EQ(table.error().message(), "u64 value was too large") << c.what;
  }
  // The same limit has to hold for a value buried in an object inside an array, with the error
  // passed up unchanged. The largest signed value itself, checked at the end, still converts.
  json::Object inner;
  inner.insert_or_assign("n", json::Value(kLargest + 1));
  json::Array list;
  list.push_back(json::Value(std::move(inner)));
  auto item = toml::item_of(json::Value(std::move(list)));
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().message(), "u64 value was too large");
  EXPECT_TRUE(toml::item_of(json::Value(kLargest)));
}

TEST(SettingsTest, TomlValueKinds) {
  auto read = [](std::string_view text) {
    return Settings::deserialize(toml::to_json(::toml::parse(text)));
  };
  // An unquoted TOML time arrives as text and so fits a string field. The shortcuts table leaves
  // out `enabled`, which then reads as true, and the bindings not named stay unset.
  auto s = read("quiet_start = 07:30:00\nmuted = true\n[shortcuts]\ntoggle_mute = \"M\"\n");
  ASSERT_TRUE(s) << error_of(s);
  EXPECT_EQ(s->quiet_start, "07:30:00");
  EXPECT_TRUE(s->muted);
  EXPECT_EQ(s->shortcuts, (ShortcutSettings{true, {}, "M", {}, {}, {}}));
  // Leniency about missing keys does not extend to kinds: a date is no boolean, 17654.0 is no
  // integer, a port cannot be negative, and agents refuses unknown keys in TOML too.
  EXPECT_FALSE(read("muted = 1979-05-27\n"));
  EXPECT_FALSE(read("[server]\nport = 17654.0\n"));
  EXPECT_FALSE(read("[server]\nport = -1\n"));
  EXPECT_FALSE(read("[agents]\nannounce = true\n"));
  // idle_seconds has to come before the header, since keys after [agents] would belong to that
  // table. The bare header makes agents present but empty, which turns announce_completion off as
  // in the JSON case.
  auto idle = read("idle_seconds = 9223372036854775807\n[agents]\n");
  ASSERT_TRUE(idle) << error_of(idle);
  EXPECT_EQ(idle->idle_seconds, 9223372036854775807U);
  EXPECT_FALSE(idle->agents.announce_completion);
}

}  // namespace
}  // namespace vurn::domain::model
