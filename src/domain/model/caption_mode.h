#pragma once
// CaptionMode: when the service shows captions instead of, or beside, the
// spoken text. Settings keep it as read (OpenEnum), so a stored unknown
// mode is refused by the settings validator with its own text.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class CaptionMode : std::uint8_t {
  off,                        // never a caption
  only,                       // captions, never speech
  always,                     // a caption beside every spoken item
  billing_fallback_only,      // a caption only when the speech provider cannot be paid
  when_muted_or_unavailable,  // a caption when the output is silenced or missing
};

struct CaptionModeTraits {
  CaptionMode mode;
  std::string_view text;        // stored and sent
  bool covers_failed_speech;    // a caption stands in for speech that cannot be made
};

// One row per mode, in declaration order.
const CaptionModeTraits& traits_of(CaptionMode mode);

// The accepted texts, in declaration order.
std::span<const json::EnumName<CaptionMode>> caption_mode_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::CaptionMode> {
  static std::span<const EnumName<model::CaptionMode>> names() { return model::caption_mode_texts(); }
};

namespace vurn::domain::model {
using CaptionModeText = json::OpenEnum<CaptionMode>;
}  // namespace vurn::domain::model
