#include "domain/model/usage_kind.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = UsageKind;

constexpr std::array<json::EnumName<UsageKind>, 4> kTexts{{
    {"summary", K::summary},
    {"summary_fallback", K::summary_fallback},
    {"tts", K::tts},
    {"subtitle_only", K::subtitle_only},
}};

static_assert(json::rows_follow_declaration<&json::EnumName<UsageKind>::value, K::subtitle_only>(kTexts),
              "one row per kind, in declaration order");

}  // namespace

std::span<const json::EnumName<UsageKind>> usage_kind_texts() { return kTexts; }

}  // namespace vurn::domain::model
