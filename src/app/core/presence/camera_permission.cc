/*
 * Keeps one table row per camera answer and answers lookups from it, both by enum value and by
 * text. A row's position is its key, so the table must follow the enum order, which a compile-time
 * check enforces.
 */
#include "app/core/presence/camera_permission.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::app::core {
namespace {

namespace json = domain::json;
using P = CameraPermission;

constexpr std::array<CameraPermissionTraits, 5> kTraits{{
    {P::unknown, "unknown", false},
    {P::authorized, "authorized", true},
    {P::granted, "granted", true},
    {P::denied, "denied", false},
    {P::unavailable, "unavailable", false},
}};

static_assert(json::rows_follow_declaration<&CameraPermissionTraits::permission, P::unavailable>(kTraits),
              "one row per answer, in declaration order");
constexpr auto kTexts = json::enum_names<&CameraPermissionTraits::permission>(kTraits);

}  // namespace

const CameraPermissionTraits& traits_of(CameraPermission permission) { return kTraits[json::row_index(permission)]; }

std::span<const json::EnumName<CameraPermission>> camera_permission_texts() { return kTexts; }

bool camera_allowed(const CameraPermissionText& permission) {
  // The value is empty for a text outside the table, so it is tested before the row lookup:
  // "granted" gives true, "denied" false.
  const auto known = permission.value();
  return known && traits_of(*known).allows;
}

}  // namespace vurn::app::core
