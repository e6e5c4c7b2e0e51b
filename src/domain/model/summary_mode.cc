/*
 * Maps each summary mode to its text and flag through one constant table, which serves both the
 * lookup by mode and the list of accepted texts.
 */
#include "domain/model/summary_mode.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using M = SummaryMode;

// Only fallback and original count as unsummarised; notice does not, though it too is spoken
// without a summary.
constexpr std::array<SummaryModeTraits, 8> kTraits{{
    {M::ai, "ai", false},
    {M::notice, "notice", false},
    {M::fallback, "fallback", true},
    {M::original, "original", true},
    {M::filtered, "filtered", false},
    {M::notification_sender, "notification_sender", false},
    {M::timeline, "timeline", false},
    {M::pending, "pending", false},
}};

static_assert(json::rows_follow_declaration<&SummaryModeTraits::mode, M::pending>(kTraits),
              "one row per mode, in declaration order");
constexpr auto kTexts = json::enum_names<&SummaryModeTraits::mode>(kTraits);

}  // namespace

const SummaryModeTraits& traits_of(SummaryMode mode) { return kTraits[json::row_index(mode)]; }

std::span<const json::EnumName<SummaryMode>> summary_mode_texts() { return kTexts; }

}  // namespace vurn::domain::model
