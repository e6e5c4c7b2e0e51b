/*
 * Holds the fixed table behind the caption modes, from which both the traits lookup and the list
 * of accepted texts are drawn.
 */
#include "domain/model/caption_mode.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using M = CaptionMode;

constexpr std::array<CaptionModeTraits, 5> kTraits{{
    {M::off, "off", false},
    {M::only, "only", false},
    {M::always, "always", true},
    {M::billing_fallback_only, "billing_fallback_only", false},
    {M::when_muted_or_unavailable, "when_muted_or_unavailable", true},
}};

// traits_of picks a row by the mode's index, so a row out of order would give a mode another one's
// traits.
static_assert(json::rows_follow_declaration<&CaptionModeTraits::mode, M::when_muted_or_unavailable>(kTraits),
              "one row per mode, in declaration order");
constexpr auto kTexts = json::enum_names<&CaptionModeTraits::mode>(kTraits);

}  // namespace

const CaptionModeTraits& traits_of(CaptionMode mode) { return kTraits[json::row_index(mode)]; }

// The span stays valid because kTexts has static storage.
std::span<const json::EnumName<CaptionMode>> caption_mode_texts() { return kTexts; }

}  // namespace vurn::domain::model
