#pragma once
// SmsClaimState: where one SMS message's claim stands in `sms_claims`, with
// one traits row per state naming the counters its outcome adds to. Stored
// as its text; a stored text outside the table is no open claim.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class SmsClaimState : std::uint8_t {
  claimed,                // being handled; not yet an outcome
  excluded,               // left out by the source's rules or the classifier
  code,                   // a verification code: the copy flag turned on
  notice,                 // stored as a notice
  ignored,                // classified as nothing to announce
  private_or_other,       // not from a service sender
  classification_failed,  // the classification failed or timed out
  permission_changed,     // the platform's permission went away meanwhile
  policy_changed,         // the source changed meanwhile
};

struct SmsClaimStateTraits {
  SmsClaimState state;
  std::string_view text;  // stored
  bool excluded;          // counts as excluded
  bool classified;        // counts as classified
  bool skipped;           // counts as skipped
  bool failed;            // counts as failed, with the failure's detail
};

// One row per state, in declaration order.
const SmsClaimStateTraits& traits_of(SmsClaimState state);

// The accepted texts, in declaration order.
std::span<const json::EnumName<SmsClaimState>> sms_claim_state_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::SmsClaimState> {
  static std::span<const EnumName<model::SmsClaimState>> names() { return model::sms_claim_state_texts(); }
};

namespace vurn::domain::model {
// A claim's state as stored: a text outside the table is kept as it was read.
using SmsClaimStateText = json::OpenEnum<SmsClaimState>;
}  // namespace vurn::domain::model
