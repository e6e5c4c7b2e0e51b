/*
 * Holds one table that gives each SMS claim state its stored text and counter flags; traits_of
 * finds a row by the state's position, and the list of accepted texts is drawn from the same rows.
 */
#include "domain/model/sms_claim_state.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using S = SmsClaimState;

// state, text, excluded, classified, skipped, failed
constexpr std::array<SmsClaimStateTraits, 9> kTraits{{
    {S::claimed, "claimed", false, false, false, false},
    {S::excluded, "excluded", true, false, false, false},
    {S::code, "code", false, true, false, false},
    {S::notice, "notice", false, true, false, false},
    {S::ignored, "ignored", false, true, true, false},
    {S::private_or_other, "private_or_other", false, false, true, false},
    {S::classification_failed, "classification_failed", false, false, false, true},
    {S::permission_changed, "permission_changed", false, false, false, false},
    {S::policy_changed, "policy_changed", false, false, false, false},
}};

// Lookup by position relies on this order. A state added at the end needs a row, a larger array
// size and its name here in place of policy_changed.
static_assert(json::rows_follow_declaration<&SmsClaimStateTraits::state, S::policy_changed>(kTraits),
              "one row per state, in declaration order");
constexpr auto kTexts = json::enum_names<&SmsClaimStateTraits::state>(kTraits);

}  // namespace

const SmsClaimStateTraits& traits_of(SmsClaimState state) { return kTraits[json::row_index(state)]; }

// The span refers to a constant with static lifetime, so callers may keep it.
std::span<const json::EnumName<SmsClaimState>> sms_claim_state_texts() { return kTexts; }

}  // namespace vurn::domain::model
