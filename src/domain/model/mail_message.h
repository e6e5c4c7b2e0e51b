#pragma once
// MailMessage: one mail fetched by the mail client, stored as JSON text in the
// mail ledger and carried in control answers.

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/json/record.h"

namespace vurn::domain::model {

// Bodies stored in place of a text the client could not give.
inline constexpr std::string_view kNoReadableBody =
    "[No readable text body. Attachments were not fetched.]";
inline constexpr std::string_view kUndecodableBody =
    "[Text body could not be decoded. Attachments were not fetched.]";

struct MailMessage {
  std::uint32_t uid = 0;  // IMAP UID in its mailbox
  std::string subject;
  std::string from;
  std::string date;
  std::string body;

  // Whether the body is text worth giving to an AI service: not blank apart
  // from truncation markers, not a placeholder, not mostly undecoded
  // quoted-printable.
  bool has_readable_body() const;

  friend bool operator==(const MailMessage&, const MailMessage&) = default;
};

inline constexpr std::string_view kBodyTruncatedMarker = "[Body excerpt truncated.]";

// "no_text", "unreadable" or "loaded": the body state recorded for a mail.
std::string_view body_state_of(const MailMessage& mail);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::MailMessage> : RecordDefaults {
  using T = vurn::domain::model::MailMessage;
  static constexpr std::string_view name = "MailMessage";
  static constexpr auto fields = std::tuple{
      field("uid", &T::uid),
      field("subject", &T::subject),
      field("from", &T::from),
      field("date", &T::date),
      field("body", &T::body),
  };
};
