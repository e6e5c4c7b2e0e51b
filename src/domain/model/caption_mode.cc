#include "domain/model/caption_mode.h"

#include <array>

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

constexpr auto kTexts = [] {
  std::array<json::EnumName<CaptionMode>, kTraits.size()> texts{};
  for (std::size_t i = 0; i < kTraits.size(); ++i) texts[i] = {kTraits[i].text, kTraits[i].mode};
  return texts;
}();

static_assert([] {
  for (std::size_t i = 0; i < kTraits.size(); ++i) {
    if (static_cast<std::size_t>(kTraits[i].mode) != i) return false;
  }
  return true;
}(), "one row per mode, in declaration order");
static_assert(static_cast<std::size_t>(M::when_muted_or_unavailable) + 1 == kTraits.size(), "every mode has its row");

}  // namespace

const CaptionModeTraits& traits_of(CaptionMode mode) { return kTraits[static_cast<std::size_t>(mode)]; }

std::span<const json::EnumName<CaptionMode>> caption_mode_texts() { return kTexts; }

}  // namespace vurn::domain::model
