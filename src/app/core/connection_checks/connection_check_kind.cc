#include "app/core/connection_checks/connection_check_kind.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::app::core {
namespace {

namespace json = domain::json;
using K = ConnectionCheckKind;

constexpr std::array<ConnectionCheckKindTraits, 8> kTraits{{
    {K::mail, "mail", ""},
    {K::summary, "summary", ""},
    {K::summary_fallback, "summary_fallback", ""},
    {K::minimax, "minimax", ""},
    {K::minimax_cn, "minimax_cn", "cn"},
    {K::minimax_global, "minimax_global", "global"},
    {K::minimax_original, "minimax_original", "original"},
    {K::tts_openai, "tts_openai", ""},
}};

static_assert(json::rows_follow_declaration<&ConnectionCheckKindTraits::kind, K::tts_openai>(kTraits),
              "one row per kind, in declaration order");
constexpr auto kTexts = json::enum_names<&ConnectionCheckKindTraits::kind>(kTraits);

}  // namespace

const ConnectionCheckKindTraits& traits_of(ConnectionCheckKind kind) { return kTraits[json::row_index(kind)]; }

std::span<const json::EnumName<ConnectionCheckKind>> connection_check_kind_texts() { return kTexts; }

std::optional<ConnectionCheckKind> connection_check_kind_of(std::string_view text) {
  for (const auto& name : kTexts) {
    if (name.text == text) return name.value;
  }
  return std::nullopt;
}

}  // namespace vurn::app::core
