/*
 * Tests the sentence made from an agent signal, in English or Chinese, or its absence. The kind,
 * the preferences and the project's rule together decide whether there is a phrase and which
 * project name it contains. The rule is passed in as a pointer, null for none; looking it up in
 * the preferences is a separate step with its own test at the end.
 */
#include "domain/agent/signal_phrase.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace vurn::domain::agent {
namespace {

using model::Preferences;
using model::ProjectRule;
using model::Signal;

// The first six digits are distinct because phrases show them when no name may be used; 6 and 58
// make the 64 of a full digest.
const std::string kProjectId = "3fa9c2" + std::string(58, 'e');

// The project name is always set, so a phrase showing the digits proves that the name was held
// back, not that it was missing.
Signal signal(Client client, Kind kind, std::string project = "shop") {
  Signal s;
  s.client = client;
  s.kind = kind;
  s.project = std::move(project);
  s.project_id = kProjectId;
  s.session = std::string(64, 'a');
  s.event_id = std::string(64, 'b');
  s.occurred_at = 1'700'000'000'000;
  return s;
}

Preferences with_project(bool include_project) {
  Preferences p;
  p.include_project = include_project;
  return p;
}

TEST(AgentSignalPhraseTest, PhrasesInBothLanguages) {
  struct Case {
    Kind kind;
    std::string english;
    std::string chinese;
  };
  // With default preferences and no rule, the project appears as the first digits of its id. The
  // test phrase names no project at all.
  const Case cases[] = {
      {Kind::permission, "Codex · 3fa9c2 requested your approval.", "Codex · 3fa9c2，请求你的授权。"},
      {Kind::input, "Codex · 3fa9c2 needs your attention.", "Codex · 3fa9c2，需要你查看。"},
      {Kind::finished, "Codex · 3fa9c2 finished this turn.", "Codex · 3fa9c2，本轮已结束。"},
      {Kind::failed, "Codex · 3fa9c2 encountered an error.", "Codex · 3fa9c2，本轮出现错误。"},
      {Kind::test, "Codex caption test received.", "Codex，字幕测试已送达。"},
  };
  const Preferences prefs;  // new settings: announce_completion on
  for (const auto& c : cases) {
    Signal s = signal(Client::codex, c.kind);
    EXPECT_EQ(agent_signal_phrase(s, prefs, nullptr, true), c.english) << kind_name(c.kind);
    EXPECT_EQ(agent_signal_phrase(s, prefs, nullptr, false), c.chinese) << kind_name(c.kind);
  }
}

TEST(AgentSignalPhraseTest, KindsWithoutPhrase) {
  Preferences prefs;
  // These kinds give no phrase in either language, even with default preferences and no rule to
  // silence them.
  for (Kind kind : {Kind::started, Kind::answered, Kind::cancelled, Kind::ended, Kind::report}) {
    for (bool english : {true, false}) {
      EXPECT_EQ(agent_signal_phrase(signal(Client::claude, kind), prefs, nullptr, english),
                std::nullopt)
          << kind_name(kind);
    }
  }
}

TEST(AgentSignalPhraseTest, Examples) {
  const ProjectRule backend{kProjectId, "Backend", Route::normal};
  EXPECT_EQ(agent_signal_phrase(signal(Client::claude, Kind::permission), with_project(true),
                                nullptr, true),
            "Claude Code · shop requested your approval.");
  EXPECT_EQ(agent_signal_phrase(signal(Client::claude, Kind::permission), with_project(true),
                                nullptr, false),
            "Claude Code · shop，请求你的授权。");
  EXPECT_EQ(agent_signal_phrase(signal(Client::cursor, Kind::failed), with_project(true), &backend,
                                true),
            "Cursor · Backend encountered an error.");
  // An alias and a permitted project name change nothing here, since a test phrase leaves the
  // project out.
  EXPECT_EQ(agent_signal_phrase(signal(Client::vurn, Kind::test), with_project(true), &backend,
                                false),
            "VURN，字幕测试已送达。");
  EXPECT_EQ(agent_signal_phrase(signal(Client::open_code, Kind::input), with_project(false),
                                nullptr, true),
            "OpenCode · 3fa9c2 needs your attention.");
}

TEST(AgentSignalPhraseTest, ProjectNameChoice) {
  const ProjectRule no_alias{kProjectId, "", Route::normal};
  const ProjectRule alias{kProjectId, "后台", Route::captions};
  struct Case {
    const ProjectRule* rule;
    bool include_project;
    std::string expected;
  };
  // An alias that is not empty wins in both settings. Without one, include_project chooses between
  // the signal's project name and the six digits, and a rule with an empty alias behaves like no
  // rule.
  const Case cases[] = {
      {nullptr, false, "Gemini CLI · 3fa9c2 needs your attention."},
      {nullptr, true, "Gemini CLI · shop needs your attention."},
      {&no_alias, false, "Gemini CLI · 3fa9c2 needs your attention."},
      {&no_alias, true, "Gemini CLI · shop needs your attention."},
      {&alias, false, "Gemini CLI · 后台 needs your attention."},
      {&alias, true, "Gemini CLI · 后台 needs your attention."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent_signal_phrase(signal(Client::gemini, Kind::input),
                                  with_project(c.include_project), c.rule, true),
              c.expected);
  }
}

TEST(AgentSignalPhraseTest, FinishedNeedsAnnounceCompletionWhateverTheRule) {
  Preferences quiet_turns;
  quiet_turns.announce_completion = false;
  const ProjectRule normal{kProjectId, "", Route::normal};
  // The cast gives both list elements the same type, without which the loop's list would not
  // compile.
  for (const ProjectRule* rule : {static_cast<const ProjectRule*>(nullptr), &normal}) {
    EXPECT_EQ(agent_signal_phrase(signal(Client::claude, Kind::finished), quiet_turns, rule, true),
              std::nullopt);
  }
  // The switch affects only finished turns; a request for input is still spoken.
  EXPECT_TRUE(agent_signal_phrase(signal(Client::claude, Kind::input), quiet_turns, nullptr, true));
}

TEST(AgentSignalPhraseTest, RoutesSilencePhrases) {
  const Preferences prefs;
  struct Case {
    Route route;
    Kind kind;
    bool phrase;
  };
  // The quiet route silences even permission requests and tests, and permissions lets through
  // permission requests alone. Captions and normal keep the phrase; this function draws no line
  // between them in the cases here.
  const Case cases[] = {
      {Route::quiet, Kind::permission, false},   {Route::quiet, Kind::test, false},
      {Route::quiet, Kind::finished, false},     {Route::permissions, Kind::permission, true},
      {Route::permissions, Kind::input, false},  {Route::permissions, Kind::failed, false},
      {Route::permissions, Kind::finished, false}, {Route::permissions, Kind::test, false},
      {Route::captions, Kind::test, true},       {Route::captions, Kind::finished, true},
      {Route::normal, Kind::failed, true},
  };
  for (const auto& c : cases) {
    const ProjectRule rule{kProjectId, "", c.route};
    EXPECT_EQ(agent_signal_phrase(signal(Client::copilot, c.kind), prefs, &rule, false).has_value(),
              c.phrase)
        << route_name(c.route) << " " << kind_name(c.kind);
  }
}

TEST(AgentSignalPhraseTest, GoverningRuleIsFirstExactMatch) {
  Preferences prefs;
  std::string upper = kProjectId;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The upper-case id stands before the exact one, so a comparison that ignored case would return
  // "upper". Of the two exact matches the earlier must win, which gives "first" and not "second".
  prefs.rules = {
      {std::string(64, '0'), "other", Route::normal},
      {upper, "upper", Route::normal},
      {kProjectId, "first", Route::quiet},
      {kProjectId, "second", Route::normal},
  };
  const ProjectRule* rule = governing_rule(prefs, kProjectId);
  // ASSERT ends the test on a null result, before the next line reads through the pointer.
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->alias, "first");
  EXPECT_EQ(governing_rule(prefs, std::string(64, 'f')), nullptr);
  EXPECT_EQ(governing_rule(Preferences{}, kProjectId), nullptr);
}

}  // namespace
}  // namespace vurn::domain::agent
