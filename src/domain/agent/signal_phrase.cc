/*
 * Composes the sentence for a signal from the client's display name, a name for the project and a
 * fixed ending. governing_rule finds the rule that agent_signal_phrase takes as its argument. That
 * rule can silence the phrase or supply an alias, while the preferences decide whether finished
 * turns are announced and whether the project's own name is used.
 */
#include "domain/agent/signal_phrase.h"

#include <array>
#include <cstddef>

namespace vurn::domain::agent {
namespace {

struct Phrase {
  std::string_view english;
  std::string_view chinese;
};

// Indexed by Kind's declaration order; an empty pair means no phrase.
constexpr std::array<Phrase, 10> kPhrases{{
    {},                                               // started
    {"requested your approval.", "请求你的授权。"},    // permission
    {},                                               // answered
    {"needs your attention.", "需要你查看。"},         // input
    {"finished this turn.", "本轮已结束。"},           // finished
    {},                                               // cancelled
    {"encountered an error.", "本轮出现错误。"},       // failed
    {},                                               // ended
    {},                                               // report
    {"caption test received.", "字幕测试已送达。"},    // test
}};
// Kind::test has the number 9, so ten entries are needed; adding a kind before it without a phrase
// entry stops the build.
static_assert(kPhrases.size() == static_cast<std::size_t>(Kind::test) + 1);

constexpr std::size_t kShortIdLength = 6;

bool silenced_by(const model::ProjectRule* rule, Kind kind) {
  if (rule == nullptr) return false;
  switch (rule->route) {
    case Route::quiet: return true;
    // Everything but an approval request is silenced, the caption test included.
    case Route::permissions: return kind != Kind::permission;
    case Route::normal:
    case Route::captions: return false;
  }
  return false;
}

std::string_view project_name(const model::Signal& signal, const model::Preferences& preferences,
                              const model::ProjectRule* rule) {
  // An alias wins even when include_project is off. With neither, an id that begins "3fa9c2" is
  // cut to those six characters.
  if (rule != nullptr && !rule->alias.empty()) return rule->alias;
  if (preferences.include_project) return signal.project;
  return std::string_view(signal.project_id).substr(0, kShortIdLength);
}

}  // namespace

const model::ProjectRule* governing_rule(const model::Preferences& preferences,
                                         std::string_view project_id) {
  for (const model::ProjectRule& rule : preferences.rules) {
    // The pointer refers to an element of preferences.rules, so it is valid only as long as that
    // element stays in place.
    if (rule.project_id == project_id) return &rule;
  }
  return nullptr;
}

std::optional<std::string> agent_signal_phrase(const model::Signal& signal,
                                               const model::Preferences& preferences,
                                               const model::ProjectRule* rule, bool english) {
  auto index = static_cast<std::size_t>(signal.kind);
  if (index >= kPhrases.size()) return std::nullopt;
  const Phrase& phrase = kPhrases[index];
  if (phrase.english.empty()) return std::nullopt;
  if (signal.kind == Kind::finished && !preferences.announce_completion) return std::nullopt;
  if (silenced_by(rule, signal.kind)) return std::nullopt;

  std::string text(client_display_name(signal.client));
  // The caption test names no project: for the client vurn it reads "VURN caption test received."
  if (signal.kind != Kind::test) {
    text += " \u00B7 ";
    text += project_name(signal, preferences, rule);
  }
  if (english) {
    text += ' ';
    text += phrase.english;
  } else {
    // A full-width comma joins the Chinese ending, without a space.
    text += "\uFF0C";
    text += phrase.chinese;
  }
  return text;
}

}  // namespace vurn::domain::agent
