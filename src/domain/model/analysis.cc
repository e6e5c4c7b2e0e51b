/*
 * Downgrades a verdict in place when it rests on a mail's headers, and decides whether a finished
 * verdict can serve a review run.
 */
#include "domain/model/analysis.h"

#include <cstddef>

#include "domain/content/utf8_text.h"

namespace vurn::domain::model {

void rest_on_headers(Analysis& analysis) {
  analysis.basis = kBasisHeaders;
  analysis.verification.reset();
  analysis.deadline.reset();
  analysis.fallback_reason = std::string(kBodyUnavailable);
  // An unset purpose stays unset, and other kinds keep their notice flag.
  if (analysis.purpose &&
      (analysis.purpose->kind == PurposeKind::verification_code || analysis.purpose->kind == PurposeKind::promotion)) {
    analysis.purpose->kind = PurposeKind::uncertain;
    analysis.purpose->substantive_notice = true;
  }
}

bool fits_review(const Analysis& analysis, std::string_view output_language) {
  if (analysis.output_language != output_language || !analysis.presentation) return false;
  const std::size_t limit = output_language == "en" ? 500 : 180;
  std::size_t chars = 0;
  // Counts characters, not bytes, and stops at the first one over: the 181st for "zh". An empty
  // summary passes.
  for ([[maybe_unused]] const auto& c : content::Utf8Chars(analysis.summary)) {
    if (++chars > limit) return false;
  }
  return true;
}

}  // namespace vurn::domain::model
