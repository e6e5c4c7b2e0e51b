/*
 * Turns a model's JSON answer into a stored summary through a fixed series of checks, where the
 * first one to fail decides the error text. Shape comes first, then the summary's length, then
 * whether the ids are known, then their uniqueness and, on request, full coverage.
 */
#include "app/core/providers/summary_response.h"

#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/model/summary_response.h"
#include "integrations/ai/spoken_summary.h"

namespace vurn::app::core {

Result<storage::db_jobs::ContentSummary> parse_summary_response(const domain::json::Value& answer,
                                                                const std::set<std::string>& required_ids,
                                                                bool exact) {
  auto decoded = domain::json::from_value<domain::model::SummaryResponse>(answer);
  if (!decoded) return fail(kSummaryResponseShapeText);
  std::string summary = integrations::strip_summary_preamble(decoded->summary);
  // The limit applies to the text left after stripping, so a removed opener does not count towards
  // it.
  if (summary.empty() || domain::content::char_count(summary) > integrations::kSpokenSummaryMaxChars) {
    return fail(kSummaryLengthText);
  }
  if (decoded->source_ids.empty() || required_ids.empty()) return fail(kSummaryUnknownIdsText);
  for (const auto& id : decoded->source_ids) {
    if (!required_ids.contains(id)) return fail(kSummaryUnknownIdsText);
  }
  // The set drops repeats: ids a, b, a give 2 against 3 and are refused even without `exact`.
  const std::set<std::string> listed(decoded->source_ids.begin(), decoded->source_ids.end());
  if (listed.size() != decoded->source_ids.size()) return fail(kSummaryCoverageText);
  if (exact && listed != required_ids) return fail(kSummaryCoverageText);
  storage::db_jobs::ContentSummary out;
  out.summary = std::move(summary);
  out.summary_event_ids = std::move(decoded->source_ids);
  out.mail_presentations = std::move(decoded->mail_presentations);
  out.output_language = "zh";
  return out;
}

}  // namespace vurn::app::core
