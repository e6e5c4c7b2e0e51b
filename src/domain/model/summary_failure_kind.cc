/*
 * Holds the constant table that says, per failure kind, its stored text, whether a retry may help
 * and whether the user must act. SummaryRetry::schedule picks a job's next state from these flags.
 */
#include "domain/model/summary_failure_kind.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = SummaryFailureKind;

// No row sets both flags. mail_read and legacy_failure set neither, so schedule fails such a job
// at once with "summary_retry_exhausted".
constexpr std::array<SummaryFailureKindTraits, 10> kTraits{{
    {K::timeout, "timeout", true, false},
    {K::connection, "connection", true, false},
    {K::rate_limited, "rate_limited", true, false},
    {K::unavailable, "unavailable", true, false},
    {K::authentication, "authentication", false, true},
    {K::configuration, "configuration", false, true},
    {K::invalid_response, "invalid_response", true, false},
    {K::rejected, "rejected", false, true},
    {K::mail_read, "mail_read", false, false},
    {K::legacy_failure, "legacy_failure", false, false},
}};

// traits_of looks up by position, so a misplaced row would give a kind another's flags.
static_assert(json::rows_follow_declaration<&SummaryFailureKindTraits::kind, K::legacy_failure>(kTraits),
              "one row per kind, in declaration order");
constexpr auto kTexts = json::enum_names<&SummaryFailureKindTraits::kind>(kTraits);

}  // namespace

const SummaryFailureKindTraits& traits_of(SummaryFailureKind kind) { return kTraits[json::row_index(kind)]; }

std::span<const json::EnumName<SummaryFailureKind>> summary_failure_kind_texts() { return kTexts; }

}  // namespace vurn::domain::model
