#pragma once
// VisibilityKind: why a mail is hidden (`mail_visibility.kind`), and for an
// event that stands for several mails, whether they are hidden for one
// reason. A stored text outside the table is kept as read (OpenEnum) and
// hides nothing.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::storage::db_mail {

enum class VisibilityKind : std::uint8_t {
  promotion,     // a purely promotional mail
  verification,  // a verification-code notice
  mixed,         // an event's mails, not all hidden or hidden for both reasons; never stored
};

// The stored and derived texts, in declaration order.
std::span<const domain::json::EnumName<VisibilityKind>> visibility_kind_texts();

// The text a value is stored as.
std::string_view visibility_kind_name(VisibilityKind value);

}  // namespace vurn::storage::db_mail

template <>
struct vurn::domain::json::Enum<vurn::storage::db_mail::VisibilityKind> {
  static std::span<const EnumName<storage::db_mail::VisibilityKind>> names() {
    return storage::db_mail::visibility_kind_texts();
  }
};

namespace vurn::storage::db_mail {
using VisibilityKindText = domain::json::OpenEnum<VisibilityKind>;
}  // namespace vurn::storage::db_mail
