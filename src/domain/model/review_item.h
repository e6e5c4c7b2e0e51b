#pragma once
// ReviewItem: one mail of a review run as handed to a client, with its stored
// message, body state and verdict. Only written, as a JSON value (a list of
// items as an array).

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json/record.h"
#include "domain/model/analysis.h"
#include "domain/model/mail_analysis_state.h"
#include "domain/model/mail_body_state.h"
#include "domain/model/mail_message.h"

namespace vurn::domain::model {

struct ReviewItem {
  std::string key;  // mail_ledger_key of the mail
  std::uint32_t uid = 0;
  MailAnalysisStateText state;
  std::optional<MailMessage> message;  // with its body; unset until loaded
  std::optional<MailMessage> header;   // subject, sender and date alone
  MailBodyStateText body_state;
  std::optional<std::string> body_error;
  std::optional<Analysis> analysis;  // unset while no verdict fits the run
  std::optional<std::string> error;
  std::optional<std::string> summary_owner;  // "live" or the first run's id
  std::optional<std::string> notification_job;
  std::optional<std::int64_t> reminded_at;

  friend bool operator==(const ReviewItem&, const ReviewItem&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::ReviewItem> : RecordDefaults {
  using T = vurn::domain::model::ReviewItem;
  static constexpr std::string_view name = "ReviewItem";
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("uid", &T::uid),
      field("state", &T::state),
      field("message", &T::message, Presence::kOptional),
      field("header", &T::header, Presence::kOptional),
      field("body_state", &T::body_state),
      field("body_error", &T::body_error, Presence::kOptional),
      field("analysis", &T::analysis, Presence::kOptional),
      field("error", &T::error, Presence::kOptional),
      field("summary_owner", &T::summary_owner, Presence::kOptional),
      field("notification_job", &T::notification_job, Presence::kOptional),
      field("reminded_at", &T::reminded_at, Presence::kOptional),
  };
};
