/*
 * Pins the stored forms of agent signals and preferences. Signal goes through JSON as an object
 * and as an array, and Preferences goes through JSON and TOML. The tests compare written text
 * exactly, so a change in field order, defaults or enum spelling shows up as a failure here.
 */
#include <gtest/gtest.h>

#include "domain/model/agent.h"
#include "domain/toml/json_bridge.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::to_text;

const std::string kHex(64, 'a');

// extra goes in just before the closing brace and must bring its own leading comma, which lets a
// test append an unknown or a repeated key to an otherwise valid signal.
std::string signal_text(std::string_view client, std::string_view extra = "") {
  return R"({"client":")" + std::string(client) + R"(","kind":"finished","project":"shop","project_id":")" +
         kHex + R"(","session":")" + kHex + R"(","event_id":")" + kHex + R"(","occurred_at":5)" +
         std::string(extra) + "}";
}

// An unexpected success becomes "<ok>", so it fails the comparison with readable output instead of
// reading an error that is not there.
std::string error_of(auto result) { return result ? "<ok>" : result.error().message(); }

// Compares only the start, which leaves the position at the end of a message out of the check. The
// text is copied first so that its expression runs once.
#define EXPECT_PREFIX(text, prefix)          \
  do {                                       \
    const std::string got_ = (text);         \
    EXPECT_TRUE(got_.starts_with(prefix)) << got_; \
  } while (0)

TEST(AgentRecordsTest, SignalForms) {
  // "opencode" is accepted as a second spelling on reading, but the writer below produces
  // "open_code".
  auto s = from_text<Signal>(signal_text("opencode"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->client, agent::Client::open_code);
  EXPECT_FALSE(s->turn);
  const std::string written = to_text(*s);
  EXPECT_EQ(written, R"({"client":"open_code","kind":"finished","project":"shop","project_id":")" + kHex +
                         R"(","session":")" + kHex + R"(","turn":null,"event_id":")" + kHex +
                         R"(","occurred_at":5,"terminal":null})");
  EXPECT_EQ(*from_text<Signal>(written), *s);

  EXPECT_PREFIX(error_of(from_text<Signal>(signal_text("claude", R"(,"extra":1)"))),
            "unknown field `extra`, expected one of `client`, `kind`, `project`, `project_id`, `session`, "
            "`turn`, `event_id`, `occurred_at`, `terminal`");
  EXPECT_PREFIX(error_of(from_text<Signal>(signal_text("bard"))),
            "unknown variant `bard`, expected one of `claude`, `codex`, `cursor`, `mcp`, `open_code`, "
            "`opencode`, `gemini`, `copilot`, `vurn`");
  // The repeated key is reported although 1.0 would also be a wrong value, so keys are checked
  // before their values are read.
  EXPECT_PREFIX(error_of(from_text<Signal>(signal_text("claude", R"(,"occurred_at":1.0)"))),
            "duplicate field `occurred_at`");

  // Rebuilds the signal as an array without its last element. An unset terminal still needs its
  // position: eight elements fail, and adding a null as the ninth makes the array readable.
  auto v = json::parse(written);
  json::Array eight;
  for (auto key : {"client", "kind", "project", "project_id", "session", "turn", "event_id", "occurred_at"}) {
    eight.push_back(*v->find(key));
  }
  EXPECT_EQ(error_of(json::from_value<Signal>(json::Value(eight))),
            "invalid length 8, expected struct Signal with 9 elements");
  eight.push_back(json::Value());
  EXPECT_TRUE(json::from_value<Signal>(json::Value(eight)));
}

TEST(AgentRecordsTest, PreferencesMissingValuesDifferFromNewSettings) {
  // A freshly constructed Preferences announces completion, while a stored one that lacks the key
  // reads as false. The two defaults must stay separate.
  EXPECT_TRUE(Preferences{}.announce_completion);
  auto empty = from_text<Preferences>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->announce_completion);
  // A short array is enough here: the missing positions take their defaults.
  auto two = from_text<Preferences>("[true,true]");
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->announce_completion && two->include_project);
  EXPECT_FALSE(two->mcp_reminders || two->mcp_playback || two->mcp_presence);
  // Null is not treated as a missing key, so rules must be a sequence when it is present.
  EXPECT_EQ(error_of(from_text<Preferences>(R"({"rules":null})")),
            "invalid type: null, expected a sequence at line 1 column 13");
  EXPECT_EQ(error_of(from_text<Preferences>(R"({"rules":[{"project_id":"x","alias":""}]})")),
            "missing field `route` at line 1 column 39");
  EXPECT_EQ(error_of(from_text<ProjectRule>(R"({"project_id":"x","alias":"","route":"loud"})")),
            "unknown variant `loud`, expected one of `normal`, `captions`, `quiet`, `permissions` at line 1 "
            "column 43");
}

TEST(AgentRecordsTest, PreferencesTomlForm) {
  Preferences p;
  EXPECT_EQ(toml::write(toml::to_table(p).value()),
            "announce_completion = true\ninclude_project = false\nmcp_reminders = false\n"
            "mcp_playback = false\nmcp_presence = false\nrules = []\n");
  // Once a rule exists, rules changes from an inline empty list to an [[agents.rules]] table after
  // the plain keys.
  p.rules.push_back({kHex, "Backend", agent::Route::captions});
  toml::Table settings;
  settings.set("agents", toml::to_table(p).value());
  const std::string text = toml::write(settings);
  EXPECT_EQ(text,
            "[agents]\nannounce_completion = true\ninclude_project = false\nmcp_reminders = false\n"
            "mcp_playback = false\nmcp_presence = false\n\n[[agents.rules]]\nproject_id = \"" +
                kHex + "\"\nalias = \"Backend\"\nroute = \"captions\"\n");
  // The leading :: selects the global TOML parser; plain toml:: here means the project's own
  // bridge. parsed must outlive the read, because node() points into it.
  auto parsed = ::toml::parse(text);
  auto back = toml::from_toml<Preferences>(*parsed["agents"].node());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, p);

  auto unknown = ::toml::parse("[agents]\nloud = true\n");
  EXPECT_PREFIX(error_of(toml::from_toml<Preferences>(*unknown["agents"].node())),
            "unknown field `loud`, expected one");
  auto missing = ::toml::parse("[agents]\nmcp_playback = true\n");
  auto m = toml::from_toml<Preferences>(*missing["agents"].node());
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->announce_completion);
  EXPECT_TRUE(m->mcp_playback);
}

}  // namespace
}  // namespace vurn::domain::model
