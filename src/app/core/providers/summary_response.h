#pragma once
// The check of an AI model's spoken-summary answer against the events it
// was sent: a speakable summary of at most 1200 characters that covers the
// given event ids. Pure; any thread.

#include <set>
#include <string>

#include "domain/error.h"
#include "domain/json/value.h"
#include "storage/stores/jobs/summary_result.h"

namespace vurn::app::core {

inline constexpr const char* kSummaryResponseShapeText =
    "Summary response did not contain the required summary and source IDs";
inline constexpr const char* kSummaryLengthText = "Summary was empty or exceeded 1,200 characters";
inline constexpr const char* kSummaryUnknownIdsText = "Summary referenced missing or unknown source event IDs";
inline constexpr const char* kSummaryCoverageText = "Summary did not cover each required source event exactly once";

// The answer as a summary in "zh" (opener removed, ids in the answer's
// order), or the first failing rule's text. With `exact` every required id
// must be covered; ids compare byte for byte.
Result<storage::db_jobs::ContentSummary> parse_summary_response(const domain::json::Value& answer,
                                                                const std::set<std::string>& required_ids,
                                                                bool exact);

}  // namespace vurn::app::core
