#pragma once
// MailMessage: one mail as the mail client fetched it, stored in the mail
// ledger and carried in control answers.

#include <cstdint>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct MailMessage {
  std::uint32_t uid = 0;  // IMAP UID in its mailbox
  std::string subject;
  std::string from;
  std::string date;  // as the mail gives it
  std::string body;  // the text, or a notice when no readable text exists

  friend bool operator==(const MailMessage&, const MailMessage&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::MailMessage> : RecordDefaults {
  using T = vurn::domain::model::MailMessage;
  static constexpr std::string_view name = "MailMessage";
  static constexpr auto fields = std::tuple{
      field("uid", &T::uid),   field("subject", &T::subject), field("from", &T::from),
      field("date", &T::date), field("body", &T::body),
  };
};
