#pragma once
// LiveDecisionState: what became of a newly arrived mail's live
// classification (`live_mail_decisions.state`). A stored text outside the
// table is kept as read (OpenEnum) and the mail is taken in as ordinary.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::storage::db_mail {

enum class LiveDecisionState : std::uint8_t {
  processing,     // claimed by the caller that classifies the mail
  uncertain,      // no usable verdict: spoken as a fallback that may hold a code
  ordinary,       // taken in as usual
  ordinary_code,  // taken in, spoken without the code it mentions
  verification,   // a code mail: its alert is the only notice
  promotion,      // hidden
  discarded,      // the source or folder no longer covers it
};

// The stored texts, in declaration order.
std::span<const domain::json::EnumName<LiveDecisionState>> live_decision_state_texts();

// The text a value is stored as.
std::string_view live_decision_state_name(LiveDecisionState value);

}  // namespace vurn::storage::db_mail

template <>
struct vurn::domain::json::Enum<vurn::storage::db_mail::LiveDecisionState> {
  static std::span<const EnumName<storage::db_mail::LiveDecisionState>> names() {
    return storage::db_mail::live_decision_state_texts();
  }
};

namespace vurn::storage::db_mail {
using LiveDecisionStateText = domain::json::OpenEnum<LiveDecisionState>;
}  // namespace vurn::storage::db_mail
