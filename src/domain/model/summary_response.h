#pragma once
// SummaryResponse: the AI model's answer to a request to summarise several
// received events into one spoken summary. Read from a parsed JSON value;
// unknown keys are refused.

#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/model/mail_presentation.h"

namespace vurn::domain::model {

struct SummaryResponse {
  std::vector<MailPresentation> mail_presentations;  // each tied to its event
  std::string summary;
  std::vector<std::string> source_ids;  // the events the summary covers

  friend bool operator==(const SummaryResponse&, const SummaryResponse&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::SummaryResponse> : RecordDefaults {
  using T = vurn::domain::model::SummaryResponse;
  static constexpr std::string_view name = "SummaryResponse";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("mail_presentations", &T::mail_presentations, Presence::kDefaulted),
      field("summary", &T::summary),
      field("source_ids", &T::source_ids),
  };
};
