#include "domain/content/critical_facts.h"

#include <array>

#include "domain/content/sentence_split.h"
#include "domain/content/utf8_text.h"

namespace vurn::domain::content {
namespace {

// Matched against the lowercased sentence; the spaces in "not " and " if " keep
// them to whole words at least on one side.
constexpr std::array<std::string_view, 16> kCriticalMarkers = {
    "not ", "unless", "until", "deadline", "must", "before", " if ", "不得",
    "不能", "不要", "除非", "否则", "截止", "金额", "条件", "需要"};

bool is_critical(std::string_view sentence) {
  return contains_ascii_digit(sentence) || contains_any(to_lower(sentence), kCriticalMarkers);
}

}  // namespace

std::vector<SourceFact> critical_source_facts(std::string_view event_id, std::string_view text) {
  std::vector<SourceFact> facts;
  for (const ByteRange& r : split_sentence_ranges(text)) {
    const std::string_view sentence = text.substr(r.start, r.end - r.start);
    if (!is_critical(sentence)) continue;
    facts.push_back({std::string(event_id), r.start, r.end, std::string(sentence),
                     std::string(sentence), std::string(kCriticalSourceKind)});
  }
  return facts;
}

}  // namespace vurn::domain::content
