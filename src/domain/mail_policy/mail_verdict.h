#pragma once
// The verdicts that decide whether a classified mail is hidden: the account
// and transaction notices that rule out promotion and code notices, and the
// verification-code test (the promotion test is Analysis::is_promotion).

#include <string_view>

#include "domain/model/analysis.h"
#include "domain/model/mail_message.h"

namespace vurn::domain::mail_policy {

// Whether the text, lower-cased, names an account or transaction notice.
bool has_substantive_keyword(std::string_view text);

// Whether the verdict describes a verification-code notification (`mail`
// may be null).
bool is_verification_code_analysis(const model::Analysis& analysis, const model::MailMessage* mail);

}  // namespace vurn::domain::mail_policy
