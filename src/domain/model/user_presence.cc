#include "domain/model/user_presence.h"

#include <array>

namespace vurn::domain::model {
namespace {

using P = UserPresence;

constexpr std::array<UserPresenceTraits, 5> kTraits{{
    {P::unknown, "unknown", false},
    {P::present, "present", false},
    {P::away, "away", true},
    {P::locked, "locked", true},
    {P::stopping, "stopping", false},
}};

constexpr auto kTexts = [] {
  std::array<json::EnumName<UserPresence>, kTraits.size()> texts{};
  for (std::size_t i = 0; i < kTraits.size(); ++i) texts[i] = {kTraits[i].text, kTraits[i].state};
  return texts;
}();

static_assert([] {
  for (std::size_t i = 0; i < kTraits.size(); ++i) {
    if (static_cast<std::size_t>(kTraits[i].state) != i) return false;
  }
  return true;
}(), "one row per state, in declaration order");
static_assert(static_cast<std::size_t>(P::stopping) + 1 == kTraits.size(), "every state has its row");

}  // namespace

const UserPresenceTraits& traits_of(UserPresence state) { return kTraits[static_cast<std::size_t>(state)]; }

std::span<const json::EnumName<UserPresence>> user_presence_texts() { return kTexts; }

}  // namespace vurn::domain::model
