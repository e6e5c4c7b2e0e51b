#pragma once
// CameraPermission: whether the service may use the camera, as the camera
// layer answers it, with one traits row per answer. Kept as read
// (OpenEnum): a text outside the table is shown as it stands and allows
// nothing.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::app::core {

enum class CameraPermission : std::uint8_t {
  unknown,      // not asked yet, or a device change since
  authorized,   // the user allowed it
  granted,      // allowed, as other camera layers say it
  denied,       // the user refused it
  unavailable,  // no camera to ask for
};

struct CameraPermissionTraits {
  CameraPermission permission;
  std::string_view text;  // as answered and shown
  bool allows;            // the camera may be used
};

// One row per answer, in declaration order.
const CameraPermissionTraits& traits_of(CameraPermission permission);

// The accepted texts, in declaration order.
std::span<const domain::json::EnumName<CameraPermission>> camera_permission_texts();

}  // namespace vurn::app::core

template <>
struct vurn::domain::json::Enum<vurn::app::core::CameraPermission> {
  static std::span<const EnumName<app::core::CameraPermission>> names() {
    return app::core::camera_permission_texts();
  }
};

namespace vurn::app::core {
using CameraPermissionText = domain::json::OpenEnum<CameraPermission>;

// Whether the answer lets the camera be used; a text outside the table does not.
bool camera_allowed(const CameraPermissionText& permission);
}  // namespace vurn::app::core
