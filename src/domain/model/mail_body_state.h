#pragma once
// MailBodyState: what is known of the body of one mail of the ledger. Kept
// as read (OpenEnum), so a stored text is handed on as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class MailBodyState : std::uint8_t {
  not_loaded,  // not read yet
  loaded,      // read with its text
  unreadable,  // read, not decodable
  no_text,     // read, without a text part
  missing,     // gone from the server
  failed,      // the read failed
  expired,     // too old to read
};

struct MailBodyStateTraits {
  MailBodyState state;
  std::string_view text;   // stored and sent
  bool body_was_read;      // the server has handed the body over
};

// One row per state, in declaration order.
const MailBodyStateTraits& traits_of(MailBodyState state);

// The accepted texts, in declaration order.
std::span<const json::EnumName<MailBodyState>> mail_body_state_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::MailBodyState> {
  static std::span<const EnumName<model::MailBodyState>> names() { return model::mail_body_state_texts(); }
};

namespace vurn::domain::model {
using MailBodyStateText = json::OpenEnum<MailBodyState>;

// Whether a stored state is body_was_read; a text outside the table is not.
bool body_was_read(const MailBodyStateText& state);
}  // namespace vurn::domain::model
