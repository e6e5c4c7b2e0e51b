#pragma once
// SummaryMode: how a job's spoken text was made, with one traits row per
// mode. Jobs keep it as read (OpenEnum), so a stored text is written back as
// it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class SummaryMode : std::uint8_t {
  ai,                   // summarised by the AI service
  notice,               // a finished text spoken without a summary
  fallback,             // an older job's stand-in text after a failed summary
  original,             // an older job's original text, spoken as it came
  filtered,             // the mail's content is left out by its filters
  notification_sender,  // only the sender of a notification is announced
  timeline,             // a briefing's timeline of its members
  pending,              // a batch whose summary is still to be made
};

struct SummaryModeTraits {
  SummaryMode mode;
  std::string_view text;  // stored and sent
  bool unsummarised;      // the text is not in the output language's own words
};

// One row per mode, in declaration order.
const SummaryModeTraits& traits_of(SummaryMode mode);

// The accepted texts, in declaration order.
std::span<const json::EnumName<SummaryMode>> summary_mode_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::SummaryMode> {
  static std::span<const EnumName<model::SummaryMode>> names() { return model::summary_mode_texts(); }
};

namespace vurn::domain::model {
using SummaryModeText = json::OpenEnum<SummaryMode>;
}  // namespace vurn::domain::model
