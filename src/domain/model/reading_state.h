#pragma once
// ReadingState: where a job's reading points are. Jobs keep it as read
// (OpenEnum), so a stored text is written back as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class ReadingState : std::uint8_t {
  pending,  // a reading runs or was cut off
  ready,    // the points are saved
  failed,   // the reading ended with an error
};

// The stored texts, in declaration order.
std::span<const json::EnumName<ReadingState>> reading_state_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::ReadingState> {
  static std::span<const EnumName<model::ReadingState>> names() { return model::reading_state_texts(); }
};

namespace vurn::domain::model {
using ReadingStateText = json::OpenEnum<ReadingState>;
}  // namespace vurn::domain::model
