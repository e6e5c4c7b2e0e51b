#include "domain/model/priority.h"

#include <array>

namespace vurn::domain::model {
namespace {

constexpr std::array<json::EnumName<Priority>, 2> kTexts{{
    {"normal", Priority::normal},
    {"urgent", Priority::urgent},
}};

static_assert([] {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (static_cast<std::size_t>(kTexts[i].value) != i) return false;
  }
  return true;
}(), "one text per priority, in declaration order");
static_assert(static_cast<std::size_t>(Priority::urgent) + 1 == kTexts.size(), "every priority has its text");

}  // namespace

std::span<const json::EnumName<Priority>> priority_texts() { return kTexts; }

}  // namespace vurn::domain::model
