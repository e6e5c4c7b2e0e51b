#pragma once
// MailCursor: a mailbox's collection cursor, kept by the mail pass as JSON
// text in `meta` under a key beginning "mail_cursor:".

#include <cstdint>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct MailCursor {
  std::uint32_t uid_validity = 0;  // the mailbox's UIDVALIDITY when saved
  std::uint32_t last_uid = 0;      // highest UID collected under it

  friend bool operator==(const MailCursor&, const MailCursor&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::MailCursor> : RecordDefaults {
  using T = vurn::domain::model::MailCursor;
  static constexpr std::string_view name = "MailCursor";
  static constexpr auto fields = std::tuple{
      field("uid_validity", &T::uid_validity),
      field("last_uid", &T::last_uid),
  };
};
