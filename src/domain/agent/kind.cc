/*
 * Converts Kind to and from its written text through a table search, and to its display name by
 * indexing with the enumerator's number. Both tables cover the ten kinds, and a new kind needs an
 * entry in each.
 */
#include "domain/agent/kind.h"

#include <array>

namespace vurn::domain::agent {
namespace {

// No entry is an alias, so each text that reads as a kind is also the text that kind is written
// as.
constexpr std::array<EnumText<Kind>, 10> kTexts{{
    {"started", Kind::started},
    {"permission", Kind::permission},
    {"answered", Kind::answered},
    {"input", Kind::input},
    {"finished", Kind::finished},
    {"cancelled", Kind::cancelled},
    {"failed", Kind::failed},
    {"ended", Kind::ended},
    {"report", Kind::report},
    {"test", Kind::test},
}};

// Indexed by declaration order.
constexpr std::array<std::string_view, 10> kDisplayNames{
    "Started", "Permission", "Answered", "Input", "Finished", "Cancelled", "Failed", "Ended", "Report", "Test",
};

}  // namespace

std::span<const EnumText<Kind>> kind_texts() { return kTexts; }

std::string_view kind_name(Kind kind) { return written_text<Kind>(kTexts, kind); }

std::optional<Kind> read_kind(std::string_view text) { return read_text<Kind>(kTexts, text); }

std::string_view kind_display_name(Kind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kDisplayNames.size() ? kDisplayNames[index] : std::string_view{};
}

}  // namespace vurn::domain::agent
