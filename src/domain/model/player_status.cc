#include "domain/model/player_status.h"

#include <array>

namespace vurn::domain::model {
namespace {

using S = PlayerStatus;

constexpr std::array<json::EnumName<PlayerStatus>, 4> kTexts{{
    {"idle", S::idle},
    {"synthesizing", S::synthesizing},
    {"playing", S::playing},
    {"paused", S::paused},
}};

static_assert([] {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (static_cast<std::size_t>(kTexts[i].value) != i) return false;
  }
  return true;
}(), "one text per status, in declaration order");
static_assert(static_cast<std::size_t>(S::paused) + 1 == kTexts.size(), "every status has its text");

}  // namespace

std::span<const json::EnumName<PlayerStatus>> player_status_texts() { return kTexts; }

}  // namespace vurn::domain::model
