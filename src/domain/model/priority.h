#pragma once
// Priority: whether an item may break through what holds ordinary items.
// Records keep it as read (OpenEnum): an item's text other than "urgent"
// counts as not urgent, and a stored text is written back as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class Priority : std::uint8_t {
  normal,  // waits its turn, may be merged with its neighbours
  urgent,  // goes first and is never merged
};

// The accepted texts, in declaration order.
std::span<const json::EnumName<Priority>> priority_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::Priority> {
  static std::span<const EnumName<model::Priority>> names() { return model::priority_texts(); }
};

namespace vurn::domain::model {
using PriorityText = json::OpenEnum<Priority>;
}  // namespace vurn::domain::model
