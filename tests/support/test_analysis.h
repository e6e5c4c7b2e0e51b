#pragma once
// An analysis of an ordinary business mail ("周会" quoted from it), for the
// tests of the live-mail decision.

#include "domain/model/analysis.h"

namespace vurn::testing {

inline domain::model::Analysis ordinary_analysis() {
  domain::model::Analysis a;
  a.category = "important";
  a.summary = "周会改期。";
  a.reason = "普通邮件。";
  a.evidence = "周会";
  a.purpose = domain::model::Purpose{"business", "周会", false};
  a.presentation = domain::model::MailPresentation{"", "周会", "Carol", ""};
  return a;
}

}  // namespace vurn::testing
