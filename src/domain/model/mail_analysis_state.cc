/*
 * Maps the analysis states of a mail to their texts and to whether analysis is over, using one
 * table in enum order.
 */
#include "domain/model/mail_analysis_state.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = MailAnalysisState;

// Settled does not mean analysed: "expired" is settled without a result, while "failed" is not, so
// a failed mail still counts as due.
constexpr std::array<MailAnalysisStateTraits, 5> kTraits{{
    {K::pending, "pending", false},
    {K::working, "working", false},
    {K::done, "done", true},
    {K::failed, "failed", false},
    {K::expired, "expired", true},
}};

static_assert(json::rows_follow_declaration<&MailAnalysisStateTraits::state, K::expired>(kTraits),
              "one row per state, in declaration order");
constexpr auto kTexts = json::enum_names<&MailAnalysisStateTraits::state>(kTraits);

}  // namespace

const MailAnalysisStateTraits& traits_of(MailAnalysisState state) { return kTraits[json::row_index(state)]; }

std::span<const json::EnumName<MailAnalysisState>> mail_analysis_state_texts() { return kTexts; }

bool analysis_settled(const MailAnalysisStateText& state) {
  // An unknown text has no value here and so counts as unsettled.
  const auto value = state.value();
  return value && traits_of(*value).analysis_settled;
}

}  // namespace vurn::domain::model
