#include "domain/model/summary_mode.h"

#include <array>

namespace vurn::domain::model {
namespace {

using M = SummaryMode;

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

constexpr auto kTexts = [] {
  std::array<json::EnumName<SummaryMode>, kTraits.size()> texts{};
  for (std::size_t i = 0; i < kTraits.size(); ++i) texts[i] = {kTraits[i].text, kTraits[i].mode};
  return texts;
}();

static_assert([] {
  for (std::size_t i = 0; i < kTraits.size(); ++i) {
    if (static_cast<std::size_t>(kTraits[i].mode) != i) return false;
  }
  return true;
}(), "one row per mode, in declaration order");
static_assert(static_cast<std::size_t>(M::pending) + 1 == kTraits.size(), "every mode has its row");

}  // namespace

const SummaryModeTraits& traits_of(SummaryMode mode) { return kTraits[static_cast<std::size_t>(mode)]; }

std::span<const json::EnumName<SummaryMode>> summary_mode_texts() { return kTexts; }

}  // namespace vurn::domain::model
