#include "domain/model/review_state.h"

#include <array>

namespace vurn::domain::model {
namespace {

using S = ReviewState;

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

constexpr auto kTexts = [] {
  std::array<json::EnumName<ReviewState>, kTraits.size()> texts{};
  for (std::size_t i = 0; i < kTraits.size(); ++i) texts[i] = {kTraits[i].text, kTraits[i].state};
  return texts;
}();

static_assert([] {
  for (std::size_t i = 0; i < kTraits.size(); ++i) {
    if (static_cast<std::size_t>(kTraits[i].state) != i) return false;
  }
  return true;
}(), "one row per state, in declaration order");
static_assert(static_cast<std::size_t>(S::failed) + 1 == kTraits.size(), "every state has its row");

}  // namespace

const ReviewStateTraits& traits_of(ReviewState state) { return kTraits[static_cast<std::size_t>(state)]; }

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
