#pragma once
// TranslationState: where a job's full-body mail translation is. Jobs keep it
// as read (OpenEnum), so a stored text is written back as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class TranslationState : std::uint8_t {
  not_needed,  // nothing to translate
  pending,     // waits for a pass
  running,     // a pass holds the claim
  completed,   // every body translated
  partial,     // done within a limited scope
  retry,       // failed, another pass is due
  failed,      // failed for good
};

// The stored texts, in declaration order.
std::span<const json::EnumName<TranslationState>> translation_state_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::TranslationState> {
  static std::span<const EnumName<model::TranslationState>> names() { return model::translation_state_texts(); }
};

namespace vurn::domain::model {
using TranslationStateText = json::OpenEnum<TranslationState>;
}  // namespace vurn::domain::model
