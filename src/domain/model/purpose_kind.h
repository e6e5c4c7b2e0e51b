#pragma once
// PurposeKind: what a mail (or a text message) is for, as the AI verdict
// names it. The verdict keeps it as read (OpenEnum); the classification
// refuses a kind outside the table.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class PurposeKind : std::uint8_t {
  other,
  business,           // a notice of the sender's business with the user
  account,            // a notice about the user's account
  promotion,          // advertising
  uncertain,          // the model could not tell, or its verdict was weakened
  verification_code,  // a one-time code and nothing else
};

// The accepted texts, in declaration order.
std::span<const json::EnumName<PurposeKind>> purpose_kind_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::PurposeKind> {
  static std::span<const EnumName<model::PurposeKind>> names() { return model::purpose_kind_texts(); }
};

namespace vurn::domain::model {
using PurposeKindText = json::OpenEnum<PurposeKind>;
}  // namespace vurn::domain::model
