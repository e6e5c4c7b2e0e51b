#include "domain/model/delivery_mode.h"

#include <array>

namespace vurn::domain::model {
namespace {

using M = DeliveryMode;

constexpr std::array<json::EnumName<DeliveryMode>, 3> kTexts{{
    {"audio", M::audio},
    {"subtitle_only", M::subtitle_only},
    {"briefing", M::briefing},
}};

static_assert([] {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (static_cast<std::size_t>(kTexts[i].value) != i) return false;
  }
  return true;
}(), "one text per mode, in declaration order");
static_assert(static_cast<std::size_t>(M::briefing) + 1 == kTexts.size(), "every mode has its text");

}  // namespace

std::span<const json::EnumName<DeliveryMode>> delivery_mode_texts() { return kTexts; }

}  // namespace vurn::domain::model
