#pragma once
// Picking the sentences of a message that a summary must not lose: those with
// numbers, conditions, prohibitions or deadlines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::content {

inline constexpr std::string_view kCriticalSourceKind = "critical_source";

// One sentence kept verbatim, with its place in the event's text. Same fields
// in the same order as the job content's fact record.
struct SourceFact {
  std::string event_id;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string quote;
  std::string text;
  std::string kind;

  friend bool operator==(const SourceFact&, const SourceFact&) = default;
};

// The critical sentences of `text`, in text order; `quote` and `text` both hold
// the sentence as split and `kind` is "critical_source".
std::vector<SourceFact> critical_source_facts(std::string_view event_id, std::string_view text);

}  // namespace vurn::domain::content
