#pragma once
// The pronunciation dictionary of the speech settings: its JSON form. Its
// meaning and validation belong to the settings. Every key is optional: the
// initialisers are the values of the keys a read record leaves out.

#include <string>
#include <vector>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct PronunciationRule {
  std::string word;
  std::string pronunciation;
  std::string scope = "all";  // "zh", "en" or "all"

  friend bool operator==(const PronunciationRule&, const PronunciationRule&) = default;
};

struct PronunciationDictionary {
  // "word/reading" entries; used only while `rules` is empty.
  std::vector<std::string> tone{"VURN/Vurn"};
  std::vector<PronunciationRule> rules;  // left out when empty

  friend bool operator==(const PronunciationDictionary&, const PronunciationDictionary&) = default;
};

}  // namespace vurn::domain::model

namespace vurn::domain::json {

template <>
struct Record<model::PronunciationRule> : RecordDefaults {
  using T = model::PronunciationRule;
  static constexpr std::string_view name = "PronunciationRule";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("word", &T::word),
      field("pronunciation", &T::pronunciation),
      field("scope", &T::scope),
  };
};

template <>
struct Record<model::PronunciationDictionary> : RecordDefaults {
  using T = model::PronunciationDictionary;
  static constexpr std::string_view name = "PronunciationDictionary";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("tone", &T::tone),
      field("rules", &T::rules, Presence::kDefaulted, WriteRule::kSkipIfEmpty),
  };
};

}  // namespace vurn::domain::json
