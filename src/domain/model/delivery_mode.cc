/*
 * Keeps the texts under which a job's way of delivery is stored.
 */
#include "domain/model/delivery_mode.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using M = DeliveryMode;

constexpr std::array<json::EnumName<DeliveryMode>, 3> kTexts{{
    {"audio", M::audio},
    {"subtitle_only", M::subtitle_only},
    {"briefing", M::briefing},
}};

// Ties the table to the enum at build time: moving or adding a mode there requires the same change
// here.
static_assert(json::rows_follow_declaration<&json::EnumName<DeliveryMode>::value, M::briefing>(kTexts),
              "one text per mode, in declaration order");

}  // namespace

std::span<const json::EnumName<DeliveryMode>> delivery_mode_texts() { return kTexts; }

}  // namespace vurn::domain::model
