#pragma once
// Classification of a newly received mail (one retry of an unusable answer,
// the headers alone when the body cannot be read) and the decision whether
// its verification code is fresh enough to alert, and until when.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"
#include "domain/model/summary_service.h"
#include "integrations/ai/mail_classification.h"

namespace vurn::integrations {

inline constexpr const char* kNothingToClassifyText = "正文不可用，且没有可分析的标题或发件人";

struct CodeAlert {
  std::string code;
  std::int64_t expires_at = 0;  // ms since the Unix epoch

  friend bool operator==(const CodeAlert&, const CodeAlert&) = default;
};

boost::asio::awaitable<ClassificationOutcome> classify_live_mail(domain::model::MailMessage mail,
                                                                 std::string output_language,
                                                                 domain::model::SummaryServiceConfig service,
                                                                 RequestLabels labels = {});

// The alert for `candidate` at `now_ms`; none on any sign that the code is
// old, forwarded, expired or ambiguous.
std::optional<CodeAlert> live_code_alert(const domain::model::MailMessage& mail,
                                         const domain::model::CodeCandidate& candidate, std::int64_t now_ms);

// live_code_alert at the system clock; none without a candidate.
std::optional<CodeAlert> live_mail_code_alert(const std::optional<domain::model::CodeCandidate>& candidate,
                                              const domain::model::MailMessage& mail);

}  // namespace vurn::integrations
