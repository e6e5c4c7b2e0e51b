/*
 * Draws the texts, the lookup by state and the active and ended tests from one table, so a state's
 * behaviour is changed in its row alone.
 */
#include "domain/model/review_state.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using S = ReviewState;

// A ready or interrupted run is neither active nor ended.
constexpr std::array<ReviewStateTraits, 8> kTraits{{
    {S::ready, "ready", false, false},
    {S::queued, "queued", true, false},
    {S::running, "running", true, false},
    {S::interrupted, "interrupted", false, false},
    {S::cancelled, "cancelled", false, true},
    {S::completed, "completed", false, true},
    {S::partial, "partial", false, true},
    {S::failed, "failed", false, true},
}};

// traits_of picks the row by index without comparing states, so a swapped row would hand out
// another state's traits. S::failed stands for the last state; one declared after it must take its
// place here.
static_assert(json::rows_follow_declaration<&ReviewStateTraits::state, S::failed>(kTraits),
              "one row per state, in declaration order");
constexpr auto kTexts = json::enum_names<&ReviewStateTraits::state>(kTraits);

}  // namespace

const ReviewStateTraits& traits_of(ReviewState state) { return kTraits[json::row_index(state)]; }

std::span<const json::EnumName<ReviewState>> review_state_texts() { return kTexts; }

bool review_active(const ReviewStateText& state) {
  const auto value = state.value();
  return value && traits_of(*value).active;
}

bool review_ended(const ReviewStateText& state) {
  const auto value = state.value();
  return value && traits_of(*value).ended;
}

}  // namespace vurn::domain::model
