#pragma once
// ContentStage: the step a job's AI content pipeline is on. Jobs keep it as
// read (OpenEnum), so a stored text is written back as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class ContentStage : std::uint8_t {
  classifying,  // a mail is being classified
  extracting,   // facts are read from the chunks
  merging,      // gists are merged
  compressing,  // the merged text is shortened
  ready,        // the content is complete
};

// The stored texts, in declaration order.
std::span<const json::EnumName<ContentStage>> content_stage_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::ContentStage> {
  static std::span<const EnumName<model::ContentStage>> names() { return model::content_stage_texts(); }
};

namespace vurn::domain::model {
using ContentStageText = json::OpenEnum<ContentStage>;
}  // namespace vurn::domain::model
