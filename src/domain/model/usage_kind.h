#pragma once
// UsageKind: what a recorded provider request was for. Usage rows keep it as
// read (OpenEnum): a stored kind outside the table is listed by provider and
// counted in no total.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class UsageKind : std::uint8_t {
  summary,           // a request to the summary service
  summary_fallback,  // a request to its fallback
  tts,               // a speech synthesis
  subtitle_only,     // an item delivered as a caption alone
};

// The stored texts, in declaration order.
std::span<const json::EnumName<UsageKind>> usage_kind_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::UsageKind> {
  static std::span<const EnumName<model::UsageKind>> names() { return model::usage_kind_texts(); }
};

namespace vurn::domain::model {
using UsageKindText = json::OpenEnum<UsageKind>;
}  // namespace vurn::domain::model
