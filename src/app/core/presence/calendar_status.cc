#include "app/core/presence/calendar_status.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::app::core {
namespace {

namespace json = domain::json;
using S = CalendarStatus;

constexpr std::array<json::EnumName<S>, 4> kTexts{{
    {"disabled", S::disabled},
    {"not_configured", S::not_configured},
    {"authorized", S::authorized},
    {"error", S::error},
}};

static_assert(json::rows_follow_declaration<&json::EnumName<S>::value, S::error>(kTexts),
              "one row per status, in declaration order");

}  // namespace

std::span<const json::EnumName<CalendarStatus>> calendar_status_texts() { return kTexts; }

}  // namespace vurn::app::core
