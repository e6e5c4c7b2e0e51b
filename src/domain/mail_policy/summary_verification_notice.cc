/*
 * Scans subject and body as one text for code tokens and returns the notice at the first one that
 * the summary repeats and whose surroundings mark it as a code.
 */
#include "domain/mail_policy/summary_verification_notice.h"

#include "domain/mail_policy/code_context.h"
#include "domain/mail_policy/code_token.h"

namespace vurn::domain::mail_policy {

std::optional<std::string> summary_verification_notice(std::string_view subject, std::string_view body,
                                                       std::string_view summary) {
  std::string text;
  text.reserve(subject.size() + 1 + body.size());
  text.append(subject).append("\n").append(body);
  for (const Token& token : code_token_scan(text)) {
    if (summary.find(token.text) == std::string_view::npos) continue;
    // The context is judged in the message, where token.start is an offset, not in the summary.
    if (has_code_context(text, token.start, token.text.size())) return std::string(kSummaryCodeNotice);
  }
  return std::nullopt;
}

}  // namespace vurn::domain::mail_policy
