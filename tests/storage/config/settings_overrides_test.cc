/*
 * Exercises the rules by which environment variables override settings: overlaying values,
 * checking them at start-up, stripping or refusing patches to overridden fields, removing an
 * override from the document and undoing that. An Environment joins two sources, a launch snapshot
 * and a document, and its get() prefers the snapshot. Tests that never write build one with
 * memory_env, while EnvOverrideFileTest works on a document on disk. The last tests cover the
 * origins recorded for API keys and the plan for a calendar URL held in the settings.
 */
#include "storage/config/settings_overrides.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/config/env_document.h"
#include "support/env_fixture.h"

namespace vurn::storage {
namespace {

using domain::json::Value;
using domain::model::Settings;
using domain::model::SpeechProfile;
using Kind = CalendarUrlMigration::Kind;

// An environment held in memory only: for the operations that never write.
std::shared_ptr<Environment> memory_env(EnvValues document, platform::LaunchSnapshot launch = {}) {
  return std::make_shared<Environment>("/nonexistent/.env.dpapi", EnvCodec{}, std::move(launch),
                                       std::move(document));
}

// Parses a literal written in the test; a typo there aborts the test program instead of reading an
// empty result.
Value json(std::string_view text) {
  auto value = domain::json::parse(text);
  if (!value) std::abort();
  return *value;
}

// Folds a value or an error into one string, so a table can list either outcome in one column. The
// prefix keeps an error from being mistaken for JSON text.
std::string text_of(const Result<Value>& result) {
  return result ? domain::json::to_text(*result) : "error: " + result.error().message();
}

// Mirrors the second effect of a voice, speed or pitch override, which also rewrites the profile
// of the output language. It copies the current flat fields, so call it after changing them. The
// key is zh because that is the output language of the default settings.
void set_zh_profile(Settings& s) {
  s.speech.profiles["zh"] = SpeechProfile{s.speech.voice_id, s.speech.speed, s.speech.pitch};
}

// The overlay is lenient. Text it cannot read leaves the setting alone, but a readable value is
// stored even where start-up validation refuses it, such as speed 9 or port 0. Numbers may start
// with a plus, but spaces and trailing text spoil them. Pitch must fit a 32-bit int, so 2147483648
// is dropped, and port 70000 is beyond 16 bits. The switch differs: nonblank text such as TRUE,
// yes or 0 turns the server off. Strings keep their outer spaces, yet a value of blanks alone is
// ignored.
TEST(EnvOverridesTest, EachRowTakesItsValueRule) {
  const struct {
    std::string variable;
    std::string value;
    std::function<void(Settings&)> change;  // none: the settings stay as they were
  } cases[] = {
      {"VURN_MINIMAX_BASE_URL", " https://tts.example/v1 ",
       [](Settings& s) { s.speech.base_url = " https://tts.example/v1 "; }},
      {"VURN_MINIMAX_MODEL", "m2", [](Settings& s) { s.speech.model = "m2"; }},
      {"VURN_MINIMAX_VOICE_ID", "voice-x",
       [](Settings& s) { s.speech.voice_id = "voice-x", set_zh_profile(s); }},
      {"VURN_MINIMAX_SPEED", "1.5", [](Settings& s) { s.speech.speed = 1.5F, set_zh_profile(s); }},
      {"VURN_MINIMAX_SPEED", "+2e0", [](Settings& s) { s.speech.speed = 2.0F, set_zh_profile(s); }},
      {"VURN_MINIMAX_SPEED", "9", [](Settings& s) { s.speech.speed = 9.0F, set_zh_profile(s); }},
      {"VURN_MINIMAX_SPEED", " 1.5", {}},
      {"VURN_MINIMAX_SPEED", "fast", {}},
      {"VURN_MINIMAX_SPEED", "1.5x", {}},
      {"VURN_MINIMAX_SPEED", "+-1", {}},
      {"VURN_MINIMAX_PITCH", "-3", [](Settings& s) { s.speech.pitch = -3, set_zh_profile(s); }},
      {"VURN_MINIMAX_PITCH", "+12", [](Settings& s) { s.speech.pitch = 12, set_zh_profile(s); }},
      {"VURN_MINIMAX_PITCH", "3.0", {}},
      {"VURN_MINIMAX_PITCH", "2147483648", {}},
      {"VURN_MINIMAX_PITCH", "+-3", {}},
      {"VURN_MINIMAX_PITCH", "-", {}},
      {"VURN_SUMMARY_BASE_URL", "https://ai.example",
       [](Settings& s) { s.summary.base_url = "https://ai.example"; }},
      {"VURN_SUMMARY_MODEL", "gpt-x", [](Settings& s) { s.summary.model = "gpt-x"; }},
      {"VURN_API_HOST", "0.0.0.0", [](Settings& s) { s.server.host = "0.0.0.0"; }},
      {"VURN_API_PORT", "+8080", [](Settings& s) { s.server.port = 8080; }},
      {"VURN_API_PORT", "0", [](Settings& s) { s.server.port = 0; }},
      {"VURN_API_PORT", "70000", {}},
      {"VURN_API_PORT", "-1", {}},
      {"VURN_API_PORT", " 8080", {}},
      {"VURN_API_PORT", "0x10", {}},
      {"VURN_API_ENABLED", "TRUE", [](Settings& s) { s.server.enabled = false; }},
      {"VURN_API_ENABLED", "yes", [](Settings& s) { s.server.enabled = false; }},
      {"VURN_API_ENABLED", "0", [](Settings& s) { s.server.enabled = false; }},
      {"VURN_API_ENABLED", "true", {}},
      {"VURN_MINIMAX_MODEL", " \t ", {}},
      {"VURN_API_ENABLED", "   ", {}},
  };
  for (const auto& c : cases) {
    // The launch snapshot and the document each hold the value once.
    for (bool from_launch : {true, false}) {
      auto env = from_launch ? memory_env({}, {{c.variable, c.value}})
                             : memory_env({{c.variable, c.value}});
      Settings expected = Settings::defaults();
      if (c.change) c.change(expected);
      Settings settings = Settings::defaults();
      apply_env_overrides(settings, env.get());
      EXPECT_EQ(settings, expected) << c.variable << "=" << c.value << " launch=" << from_launch;
      // The document overlay looks past the launch snapshot, so it is compared only when the
      // document holds the value.
      if (!from_launch) {
        Settings from_document = Settings::defaults();
        apply_document_overrides(from_document, *env);
        EXPECT_EQ(from_document, expected) << c.variable << "=" << c.value;
      }
    }
  }

  // The server is enabled by default, so the table cannot show that 1 and true switch it on. These
  // runs start from off.
  Settings disabled = Settings::defaults();
  disabled.server.enabled = false;
  for (const char* on : {"1", "true"}) {
    Settings s = disabled;
    apply_env_overrides(s, memory_env({{"VURN_API_ENABLED", on}}).get());
    EXPECT_TRUE(s.server.enabled) << on;
  }
}

TEST(EnvOverridesTest, VoiceChangesRewriteTheProfileOfTheOutputLanguage) {
  Settings settings = Settings::defaults();
  settings.output_language = "en";
  // No variable sets the voice id here, yet it must reach the en profile: the profile is rebuilt
  // from all three flat fields, not patched with speed and pitch alone. The zh profile has to
  // survive, since only the output language is rewritten.
  settings.speech.voice_id = "flat-voice";
  const SpeechProfile zh_before = settings.speech.profiles.at("zh");
  auto env = memory_env({{"VURN_MINIMAX_SPEED", "1.5"}, {"VURN_MINIMAX_PITCH", "-3"}});
  apply_env_overrides(settings, env.get());
  EXPECT_EQ(settings.speech.speed, 1.5F);
  EXPECT_EQ(settings.speech.profiles.at("en"), (SpeechProfile{"flat-voice", 1.5F, -3}));
  EXPECT_EQ(settings.speech.profiles.at("zh"), zh_before);
}

TEST(EnvOverridesTest, LaunchSnapshotComesFirstOnlyForTheEnvironmentOverlay) {
  // The model is in both sources, the host only in the document. The choice is made for each
  // variable, so a launch value for the model does not hide the document's host.
  auto env = memory_env({{"VURN_SUMMARY_MODEL", "doc-model"}, {"VURN_API_HOST", "0.0.0.0"}},
                        {{"VURN_SUMMARY_MODEL", "launch-model"}});
  Settings settings = Settings::defaults();
  apply_env_overrides(settings, env.get());
  EXPECT_EQ(settings.summary.model, "launch-model");
  EXPECT_EQ(settings.server.host, "0.0.0.0");

  Settings from_document = Settings::defaults();
  apply_document_overrides(from_document, *env);
  EXPECT_EQ(from_document.summary.model, "doc-model");
  EXPECT_EQ(from_document.server.host, "0.0.0.0");
}

TEST(EnvOverridesTest, WithoutAnEnvironmentOrOverridesNothingHappens) {
  // Every function called in this loop must treat a null environment like one whose variables
  // match no override: settings and patches come back unchanged, validation passes and lookups
  // find nothing.
  for (const auto& env : {std::shared_ptr<Environment>(), memory_env({{"VURN_OTHER", "x"}})}) {
    Settings settings = Settings::defaults();
    apply_env_overrides(settings, env.get());
    EXPECT_EQ(settings, Settings::defaults());
    EXPECT_TRUE(validate_env_overrides(env.get()));
    EXPECT_TRUE(list_env_overrides(env.get()).empty());
    EXPECT_EQ(text_of(strip_overridden_settings(json(R"({"server":{"port":1}})"), env.get())),
              R"({"server":{"port":1}})");
    EXPECT_FALSE(describe_env_override(kEnvOverrides[0], env.get()));
    EXPECT_FALSE(env_value(env.get(), "VURN_MINIMAX_MODEL"));
  }
  // The lookup returns the text untrimmed. Whether an override is active is a separate question,
  // decided on blankness.
  EXPECT_EQ(env_value(memory_env({{"VURN_API_HOST", " h "}}).get(), "VURN_API_HOST"), " h ");
  // Blank values are present but never active.
  EXPECT_TRUE(list_env_overrides(memory_env({{"VURN_API_HOST", "  "}}).get()).empty());
}

TEST(EnvOverridesTest, StartUpValidationNamesTheVariableNeverTheValue) {
  const auto invalid = [](const std::string& name) {
    return "环境变量 " + name + " 的类型或范围无效；值未显示";
  };
  const std::string enabled_text = "VURN_API_ENABLED 必须为 true/false 或 1/0";
  // Validation is stricter than the overlay. Speed must lie from 0.5 to 2, so 2.01 and 0.49 fail,
  // and inf and nan fail as well. Pitch accepts -12 and +12 but not 13, and ports 0 and 65536 are
  // refused. The switch takes 1, 0, true or false in lower case; TRUE is an error here although
  // the overlay reads it as off. A blank value passes because it is not active.
  const struct {
    EnvValues values;
    std::optional<std::string> error;
  } cases[] = {
      {{{"VURN_MINIMAX_SPEED", "2"}}, {}},
      {{{"VURN_MINIMAX_SPEED", "0.5"}}, {}},
      {{{"VURN_MINIMAX_SPEED", "2.01"}}, invalid("VURN_MINIMAX_SPEED")},
      {{{"VURN_MINIMAX_SPEED", "0.49"}}, invalid("VURN_MINIMAX_SPEED")},
      {{{"VURN_MINIMAX_SPEED", " 1.5"}}, invalid("VURN_MINIMAX_SPEED")},
      {{{"VURN_MINIMAX_SPEED", "inf"}}, invalid("VURN_MINIMAX_SPEED")},
      {{{"VURN_MINIMAX_SPEED", "nan"}}, invalid("VURN_MINIMAX_SPEED")},
      {{{"VURN_MINIMAX_PITCH", "-12"}}, {}},
      {{{"VURN_MINIMAX_PITCH", "+12"}}, {}},
      {{{"VURN_MINIMAX_PITCH", "13"}}, invalid("VURN_MINIMAX_PITCH")},
      {{{"VURN_MINIMAX_PITCH", "1.0"}}, invalid("VURN_MINIMAX_PITCH")},
      {{{"VURN_API_PORT", "+8080"}}, {}},
      {{{"VURN_API_PORT", "0"}}, invalid("VURN_API_PORT")},
      {{{"VURN_API_PORT", "-1"}}, invalid("VURN_API_PORT")},
      {{{"VURN_API_PORT", "65536"}}, invalid("VURN_API_PORT")},
      {{{"VURN_API_ENABLED", "0"}}, {}},
      {{{"VURN_API_ENABLED", "false"}}, {}},
      {{{"VURN_API_ENABLED", "TRUE"}}, enabled_text},
      {{{"VURN_API_ENABLED", "yes"}}, enabled_text},
      {{{"VURN_API_ENABLED", "   "}}, {}},
      // The order of the checks: speed, pitch, port, then the switch.
      {{{"VURN_API_ENABLED", "on"}, {"VURN_API_PORT", "0"}, {"VURN_MINIMAX_PITCH", "99"}},
       invalid("VURN_MINIMAX_PITCH")},
      {{{"VURN_API_ENABLED", "on"}, {"VURN_API_PORT", "0"}}, invalid("VURN_API_PORT")},
      {{{"VURN_MINIMAX_PITCH", "99"}, {"VURN_MINIMAX_SPEED", "9"}}, invalid("VURN_MINIMAX_SPEED")},
  };
  for (const auto& c : cases) {
    const auto result = validate_env_overrides(memory_env(c.values).get());
    // The label shows just the first entry, so in a row with several variables it may differ from
    // the variable named in the error.
    const std::string label = c.values.begin()->first + "=" + c.values.begin()->second;
    if (c.error) {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error().message(), *c.error) << label;
    } else {
      EXPECT_TRUE(result) << label << ": " << result.error().message();
    }
  }
}

TEST(EnvOverridesTest, PatchKeysOfActiveOverridesAreStrippedOrRefused) {
  const auto refused = [](const std::string& field, const std::string& variable) {
    return "error: " + field + " 由环境变量 " + variable +
           " 覆盖；未写入 config.toml。请调整对应环境变量";
  };
  // The default speed as the settings' own JSON form writes it.
  const std::string default_speed =
      domain::json::to_text(*Settings::defaults().serialize().find("speech")->find("speed"));
  // A patch key that repeats the value in force is dropped, and one that differs is refused. The
  // comparison respects the JSON type: with port 9000 in force, 9000 is dropped while 9000.0 and
  // "9000" are refused. A section emptied this way stays as {}, so the rest of the patch keeps its
  // shape. A section or a whole patch that is not an object holds no such key and passes
  // unchanged. A blank variable is not active, so its key stays.
  const struct {
    EnvValues env;
    std::string patch;
    std::string expected;
  } cases[] = {
      {{{"VURN_API_PORT", "9000"}}, R"({"server":{"port":9000,"host":"127.0.0.1"},"theme":"dark"})",
       R"({"server":{"host":"127.0.0.1"},"theme":"dark"})"},
      {{{"VURN_API_PORT", "9000"}}, R"({"server":{"port":9001}})",
       refused("server.port", "VURN_API_PORT")},
      {{{"VURN_API_PORT", "9000"}}, R"({"server":{"port":9000.0}})",
       refused("server.port", "VURN_API_PORT")},
      {{{"VURN_API_PORT", "9000"}}, R"({"server":{"port":"9000"}})",
       refused("server.port", "VURN_API_PORT")},
      {{{"VURN_API_PORT", "9000"}}, R"({"server":{"port":9000}})", R"({"server":{}})"},
      {{{"VURN_API_PORT", "9000"}}, R"({"server":7,"theme":"dark"})",
       R"({"server":7,"theme":"dark"})"},
      {{{"VURN_API_PORT", "9000"}}, R"([1,2])", R"([1,2])"},
      {{{"VURN_API_PORT", "  "}}, R"({"server":{"port":1}})", R"({"server":{"port":1}})"},
      {{{"VURN_MINIMAX_SPEED", "1.5"}}, R"({"speech":{"speed":1.5,"model":"m"}})",
       R"({"speech":{"model":"m"}})"},
      // A speed that does not parse keeps the default in the reference.
      {{{"VURN_MINIMAX_SPEED", "fast"}}, R"({"speech":{"speed":1.5}})",
       refused("speech.speed", "VURN_MINIMAX_SPEED")},
      {{{"VURN_MINIMAX_SPEED", "fast"}}, R"({"speech":{"speed":)" + default_speed + "}}",
       R"({"speech":{}})"},
      {{{"VURN_API_ENABLED", "yes"}}, R"({"server":{"enabled":false}})", R"({"server":{}})"},
      {{{"VURN_API_ENABLED", "yes"}}, R"({"server":{"enabled":true}})",
       refused("server.enabled", "VURN_API_ENABLED")},
      // Rows are checked in table order; the first refusal wins.
      {{{"VURN_MINIMAX_MODEL", "m"}, {"VURN_SUMMARY_MODEL", "s"}},
       R"({"summary":{"model":"x"},"speech":{"model":"y"}})",
       refused("speech.model", "VURN_MINIMAX_MODEL")},
      {{{"VURN_MINIMAX_MODEL", "m"}, {"VURN_SUMMARY_MODEL", "s"}},
       R"({"summary":{"model":"s"},"speech":{"model":"m","voice_id":"v"}})",
       R"({"speech":{"voice_id":"v"},"summary":{}})"},
  };
  for (const auto& c : cases) {
    // The value in force is what the overlay yields, not the variable's text. With
    // VURN_API_ENABLED=yes the server is off, so a patch of false is dropped and one of true is
    // refused.
    EXPECT_EQ(text_of(strip_overridden_settings(json(c.patch), memory_env(c.env).get())),
              c.expected)
        << c.patch;
  }
}

TEST(EnvOverridesTest, DescriptionsCarryTheOriginOfEachActiveOverride) {
  // The model has a value in both sources and must report process_env, the source that wins. The
  // list follows the order of the override table: VURN_API_ENABLED comes last although it sorts
  // first by name.
  auto env = memory_env({{"VURN_API_PORT", "9000"}, {"VURN_MINIMAX_MODEL", "doc"}},
                        {{"VURN_MINIMAX_MODEL", "launch"}, {"VURN_API_ENABLED", "1"}});
  EXPECT_EQ(
      domain::json::to_text(Value(list_env_overrides(env.get()))),
      R"([{"field":"speech.model","origin":"process_env","variable":"VURN_MINIMAX_MODEL"},)"
      R"({"field":"server.port","origin":"env_file","variable":"VURN_API_PORT"},)"
      R"({"field":"server.enabled","origin":"process_env","variable":"VURN_API_ENABLED"}])");
  // The variable of row 0 is set in neither source, so there is nothing to describe.
  EXPECT_FALSE(describe_env_override(kEnvOverrides[0], env.get()));
  // Pins the position of the port row. Inserting a row ahead of it shifts the index and fails this
  // line.
  EXPECT_EQ(kEnvOverrides[8].field(), "server.port");
}

// These tests write through an Environment and so need a document on disk. The test framework
// builds a new fixture object for each test, which keeps one test's file out of the next.
class EnvOverrideFileTest : public ::testing::Test {
 protected:
  EnvFixture fx_;
};

TEST_F(EnvOverrideFileTest, RemovalTakesTheVariableOutOfTheDocument) {
  fx_.write_document("VURN_API_PORT=\"9000\"\nVURN_SUMMARY_API_KEY=\"k\"\n");
  // Raw bytes rather than document text: the change returned by the removal must carry the file
  // exactly as it was, so that a restore can bring it back.
  const std::string file_before = fx_.raw_file();
  auto env = fx_.open();
  ASSERT_TRUE(env);

  // Removal acts on both copies. The line leaves the document while its neighbour stays, and the
  // value leaves memory, so the override stops being active without reopening the environment.
  auto change = remove_env_override(env.get(), "VURN_API_PORT");
  ASSERT_TRUE(change) << change.error().message();
  EXPECT_EQ(change->name, "VURN_API_PORT");
  EXPECT_EQ(change->value_before, "9000");
  EXPECT_EQ(change->file_before, file_before);
  EXPECT_EQ(fx_.document(), "VURN_SUMMARY_API_KEY=\"k\"\n");
  EXPECT_FALSE(env->get("VURN_API_PORT"));
  EXPECT_TRUE(list_env_overrides(env.get()).empty());

  // A variable the document does not hold goes through the same write.
  EXPECT_TRUE(remove_env_override(env.get(), "VURN_API_HOST"));
  EXPECT_EQ(fx_.document(), "VURN_SUMMARY_API_KEY=\"k\"\n");
}

TEST_F(EnvOverrideFileTest, RemovalRefusals) {
  fx_.write_document("VURN_API_HOST=\"0.0.0.0\"\n");
  // The host is in both sources with different values. Deleting it from the document would not end
  // the override, because the launch value would still win, so the removal is refused.
  auto env = fx_.open({{"VURN_API_HOST", "127.0.0.1"}});
  ASSERT_TRUE(env);
  const std::string before = fx_.raw_file();
  // The name is checked before the environment: an unsupported name gets the same error with a
  // null environment, and only a supported name gets as far as the error for an uninitialised one.
  // Names match by exact case, so vurn_api_port is unsupported.
  const struct {
    Environment* env;
    std::string name;
    std::string error;
  } cases[] = {
      {env.get(), "VURN_SUMMARY_FALLBACK_API_KEY", "不支持移除此覆盖项"},
      {env.get(), "vurn_api_port", "不支持移除此覆盖项"},
      {nullptr, "VURN_SUMMARY_FALLBACK_API_KEY", "不支持移除此覆盖项"},
      {nullptr, "VURN_API_PORT", "环境配置尚未初始化"},
      {env.get(), "VURN_API_HOST", "此项由启动进程提供，不能通过修改 .env 覆盖"},
  };
  for (const auto& c : cases) {
    auto result = remove_env_override(c.env, c.name);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
  }
  // A refusal must write nothing. The file keeps its bytes, the launch value stays in force and
  // the document value behind it is still there.
  EXPECT_EQ(fx_.raw_file(), before);
  EXPECT_EQ(env->get("VURN_API_HOST"), "127.0.0.1");
  EXPECT_EQ(env->document_value("VURN_API_HOST"), "0.0.0.0");
}

TEST_F(EnvOverrideFileTest, ARestoredRemovalPutsTheFileAndTheValueBack) {
  // A document that existed, and one the removal created.
  struct Case {
    // The starting document, where nullopt means that no file exists at all, as opposed to an
    // empty one.
    std::optional<std::string> document;
    // What get() must return once the restore is done.
    std::optional<std::string> value;
  };
  for (const Case& c : {Case{"# keep\nVURN_SUMMARY_MODEL=\"m-doc\"\n", "m-doc"}, Case{std::nullopt, std::nullopt}}) {
    // Each case needs a fixture of its own; sharing fx_ would leave the first case's file in place
    // for the second, which must start without one.
    EnvFixture fx;
    if (c.document) fx.write_document(*c.document);
    auto env = fx.open();
    ASSERT_TRUE(env);
    const std::string raw_before = fx.file_exists() ? fx.raw_file() : "<no file>";

    auto change = remove_env_override(env.get(), "VURN_SUMMARY_MODEL");
    ASSERT_TRUE(change) << change.error().message();
    EXPECT_FALSE(env->get("VURN_SUMMARY_MODEL"));
    ASSERT_TRUE(restore_env_change(env.get(), *change));
    // In the second case the restore has to delete the file that the removal created. An empty
    // document left behind would not equal the "<no file>" mark.
    EXPECT_EQ(fx.file_exists() ? fx.raw_file() : "<no file>", raw_before);
    EXPECT_EQ(env->get("VURN_SUMMARY_MODEL"), c.value);
  }
}

TEST_F(EnvOverrideFileTest, ARestoreRefusesAFileChangedSinceTheRemoval) {
  fx_.write_document("VURN_SUMMARY_MODEL=\"m-doc\"\n");
  auto env = fx_.open();
  ASSERT_TRUE(env);
  auto change = remove_env_override(env.get(), "VURN_SUMMARY_MODEL");
  ASSERT_TRUE(change);
  // Plays another writer that changes the file between removal and restore. Putting the old bytes
  // back now would lose that edit, so the restore must refuse.
  fx_.write_document("VURN_API_HOST=\"127.0.0.1\"\n");

  EXPECT_FALSE(restore_env_change(env.get(), *change));
  // Neither the outside edit nor the value in memory is touched.
  EXPECT_EQ(fx_.document(), "VURN_API_HOST=\"127.0.0.1\"\n");
  EXPECT_FALSE(env->get("VURN_SUMMARY_MODEL"));
  EXPECT_EQ(restore_env_change(nullptr, *change).error().message(), "环境配置尚未初始化");
}

TEST_F(EnvOverrideFileTest, LockedSingleVariableWrite) {
  fx_.write_document("# keep\nVURN_API_PORT=\"9000\"\n");
  auto env = fx_.open({{"VURN_SUMMARY_API_KEY", "launch"}});
  ASSERT_TRUE(env);

  // One call updates the file and the value in memory. The edit replaces the variable's own line,
  // so the comment above it survives.
  ASSERT_TRUE(env->update_env_file_locked("VURN_API_PORT", "9100"));
  EXPECT_EQ(env->get("VURN_API_PORT"), "9100");
  EXPECT_EQ(fx_.document(), "# keep\nVURN_API_PORT=\"9100\"\n");

  // No comparison with the value in memory: an edit from outside is
  // overwritten rather than refused.
  fx_.write_document("VURN_API_PORT=\"1\"\n");
  ASSERT_TRUE(env->update_env_file_locked("VURN_API_PORT", "9200"));
  EXPECT_EQ(fx_.document(), "VURN_API_PORT=\"9200\"\n");

  // The launch value would keep winning over anything written to the file, so the write is refused
  // instead of appearing to succeed without effect.
  EXPECT_EQ(env->update_env_file_locked("VURN_SUMMARY_API_KEY", "x").error().message(),
            "VURN_SUMMARY_API_KEY 由进程环境覆盖；未修改 .env，请在启动环境中调整");

  // The reader takes "export<TAB>" lines, and so does the edit.
  fx_.write_document("export\tVURN_API_PORT=9000\n");
  ASSERT_TRUE(env->update_env_file_locked("VURN_API_PORT", "9300"));
  // The replaced line takes the writer's own form, quoted and without export. Were the tabbed line
  // not recognised, the old assignment would remain beside the new one.
  EXPECT_EQ(fx_.document(), "VURN_API_PORT=\"9300\"\n");
  EXPECT_EQ(env->get("VURN_API_PORT"), "9300");
}

TEST_F(EnvOverrideFileTest, NoErrorTextCarriesAValueItWasGiven) {
  const std::string secret = "sk-OVERRIDE-SECRET-77";
  fx_.write_document("VURN_API_HOST=\"" + secret + "-doc\"\n");
  auto env = fx_.open({{"VURN_API_PORT", secret + "-launch"}});
  ASSERT_TRUE(env);
  std::vector<std::string> texts;
  // An ASSERT inside a lambda leaves only the lambda. A call that unexpectedly succeeds therefore
  // adds no text, and the test goes on until the count below exposes the gap.
  const auto collect = [&](const auto& result) {
    ASSERT_FALSE(result) << texts.size();
    texts.push_back(result.error().message());
  };
  // The secret is neither a number nor a switch word, so validation must fail for each of these
  // variables and name the variable alone.
  for (const char* name :
       {"VURN_MINIMAX_SPEED", "VURN_MINIMAX_PITCH", "VURN_API_PORT", "VURN_API_ENABLED"}) {
    collect(validate_env_overrides(memory_env({{name, secret}}).get()));
  }
  // Patch and override both contain the secret and differ by the "-other" suffix, which forces a
  // refusal. Neither side of the comparison may show up in the message.
  collect(strip_overridden_settings(json(R"({"speech":{"model":")" + secret + R"("}})"),
                                    memory_env({{"VURN_MINIMAX_MODEL", secret + "-other"}}).get()));
  collect(remove_env_override(env.get(), "VURN_API_PORT"));
  // Here the secret is passed as the variable name, so the error for an unsupported name must not
  // quote the name.
  collect(remove_env_override(env.get(), secret));
  collect(env->update_env_file_locked("VURN_API_PORT", secret));
  // The control character at the end is what makes this value unacceptable.
  collect(env->update_env_file_locked("VURN_API_HOST", secret + "\x07"));
  // The filler takes up nearly the whole bound: A=" is 3 bytes, the letters are the bound less 10,
  // and the closing quote and newline add 2, which leaves 5 bytes free. Adding the host line goes
  // past the bound.
  fx_.write_document("A=\"" + std::string(kEnvDocumentBound - 10, 'a') + "\"\n");
  collect(env->update_env_file_locked("VURN_API_HOST", secret));
  // Without a closing quote the document cannot be parsed. The faulty line itself contains the
  // secret, so the error must not echo it.
  fx_.write_document("VURN_API_HOST=\"" + secret);
  collect(env->update_env_file_locked("VURN_API_HOST", secret));
  // Four validations, one refused patch, two removals and four locked writes make 11.
  ASSERT_EQ(texts.size(), 11u);
  for (const std::string& text : texts) {
    // Searching for the middle of the secret also catches a message that shows the value with its
    // start or end cut off.
    EXPECT_EQ(text.find("OVERRIDE-SECRET"), std::string::npos) << text;
  }
}

TEST(KeyOriginsTest, CopiesDocumentOriginsByWhereEachKeyComesFrom) {
  // An origin variable counts only beside a key held in the document. The speech key comes from
  // the launch snapshot, so doc.example must not replace its origin, and the fallback origin has
  // no key at all.
  auto env = memory_env({{"VURN_SUMMARY_API_KEY", "k"},
                         {"VURN_SUMMARY_API_KEY_ORIGIN", "  https://ai.example  "},
                         {"VURN_SUMMARY_FALLBACK_API_KEY_ORIGIN", "https://fallback.example"},
                         {"VURN_OPENAI_TTS_API_KEY_ORIGIN", "https://doc.example"}},
                        {{"VURN_OPENAI_TTS_API_KEY", "launch-key"}});
  Settings settings = Settings::defaults();
  // Both origins are filled in beforehand so that a kept one can be told from a cleared one.
  settings.speech.openai.credential_origin = "https://kept.example";
  settings.summary.fallback_credential_origin = "https://stale.example";

  EXPECT_TRUE(record_key_origins(settings, *env));
  // Launch key: kept. Document key: the trimmed recorded origin. Missing
  // fallback key: cleared even though its origin variable is present.
  EXPECT_EQ(settings.speech.openai.credential_origin, "https://kept.example");
  EXPECT_EQ(settings.summary.credential_origin, "https://ai.example");
  EXPECT_EQ(settings.summary.fallback_credential_origin, std::nullopt);
  // The result reports whether the settings changed. A second run finds the origins already in
  // place and returns false, so repeating the call does no harm.
  EXPECT_FALSE(record_key_origins(settings, *env));

  // A blank origin variable leaves a document key's origin alone.
  auto blank = memory_env({{"VURN_SUMMARY_API_KEY", "k"}, {"VURN_SUMMARY_API_KEY_ORIGIN", " "}});
  Settings pinned = Settings::defaults();
  pinned.summary.credential_origin = "https://ai.example";
  EXPECT_FALSE(record_key_origins(pinned, *blank));
  EXPECT_EQ(pinned.summary.credential_origin, "https://ai.example");
}

TEST(SummaryPinningTest, PinsOnlyDocumentKeysWhoseEndpointMoves) {
  const struct {
    std::string label;
    EnvValues document;
    platform::LaunchSnapshot launch;
    std::string fallback_base_url;
    std::optional<std::string> primary;
    std::optional<std::string> fallback;
  } cases[] = {
      {"document keys, endpoint moves",
       {{"VURN_SUMMARY_API_KEY", "k"},
        {"VURN_SUMMARY_FALLBACK_API_KEY", "f"},
        {"VURN_SUMMARY_BASE_URL", "https://other.example/v1"}},
       {},
       "",
       "https://api.first.example",
       "https://api.first.example"},
      {"launch key is never pinned",
       {{"VURN_SUMMARY_BASE_URL", "https://other.example/v1"}},
       {{"VURN_SUMMARY_API_KEY", "k"}},
       "",
       std::nullopt,
       std::nullopt},
      {"own fallback endpoint does not move",
       {{"VURN_SUMMARY_API_KEY", "k"},
        {"VURN_SUMMARY_FALLBACK_API_KEY", "f"},
        {"VURN_SUMMARY_BASE_URL", "https://other.example"}},
       {},
       " https://fb.example/x ",
       "https://api.first.example",
       std::nullopt},
      {"same origin, other path",
       {{"VURN_SUMMARY_API_KEY", "k"},
        {"VURN_SUMMARY_BASE_URL", "https://api.first.example:443/v2"}},
       {},
       "",
       std::nullopt,
       std::nullopt},
      {"blank override",
       {{"VURN_SUMMARY_API_KEY", "k"}, {"VURN_SUMMARY_BASE_URL", "  "}},
       {},
       "",
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = memory_env(c.document, c.launch);
    Settings settings = Settings::defaults();
    // Both URLs have to be set before the call, because the origin to pin comes from the endpoint
    // in the settings, not from the override.
    settings.summary.base_url = "https://api.first.example/v1";
    settings.summary.fallback_base_url = c.fallback_base_url;
    summary_base_url_override(settings, env.get());
    EXPECT_EQ(settings.summary.credential_origin, c.primary) << c.label;
    EXPECT_EQ(settings.summary.fallback_credential_origin, c.fallback) << c.label;
  }

  // An origin already set is never replaced; without an environment nothing
  // happens.
  auto env =
      memory_env({{"VURN_SUMMARY_API_KEY", "k"}, {"VURN_SUMMARY_BASE_URL", "https://b.example"}});
  Settings settings = Settings::defaults();
  settings.summary.credential_origin = "https://set.example";
  summary_base_url_override(settings, env.get());
  EXPECT_EQ(settings.summary.credential_origin, "https://set.example");
  Settings untouched = Settings::defaults();
  summary_base_url_override(untouched, nullptr);
  EXPECT_EQ(untouched, Settings::defaults());
}

TEST(CalendarMigrationTest, DecidesBySettingDocumentAndLaunchSnapshot) {
  const std::string valid = " webcal://cal.example/feed.ics ";
  const struct {
    std::string setting;
    bool from_process;
    std::optional<std::string> document;
    CalendarUrlMigration expected;
  } cases[] = {
      {"  ", false, "https://doc", {Kind::keep, {}}},
      {valid, false, std::nullopt, {Kind::move, "https://cal.example/feed.ics"}},
      {valid, true, std::nullopt, {Kind::keep, {}}},
      {valid, true, "", {Kind::drop_setting, {}}},
      {"not a url", false, "https://doc", {Kind::drop_setting, {}}},
      {"not a url", false, std::nullopt, {Kind::keep, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_calendar_url_migration(c.setting, c.from_process, c.document), c.expected)
        << c.setting;
  }
}

}  // namespace
}  // namespace vurn::storage
