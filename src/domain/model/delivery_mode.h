#pragma once
// DeliveryMode: how a finished job reached the user. Jobs keep it as read
// (OpenEnum), so a stored text is written back as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class DeliveryMode : std::uint8_t {
  audio,          // spoken
  subtitle_only,  // shown as a caption, never spoken
  briefing,       // spoken as a member of a briefing
};

// The accepted texts, in declaration order.
std::span<const json::EnumName<DeliveryMode>> delivery_mode_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::DeliveryMode> {
  static std::span<const EnumName<model::DeliveryMode>> names() { return model::delivery_mode_texts(); }
};

namespace vurn::domain::model {
using DeliveryModeText = json::OpenEnum<DeliveryMode>;
}  // namespace vurn::domain::model
