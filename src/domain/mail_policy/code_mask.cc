#include "domain/mail_policy/code_mask.h"

#include "domain/mail_policy/code_context.h"
#include "domain/mail_policy/code_token.h"

#include <algorithm>

namespace vurn::domain::mail_policy {

std::vector<std::string> verification_code_tokens(std::string_view text) {
  std::vector<std::string> codes;
  for (const Token& token : code_token_scan(text)) {
    // A word beside the keyword is not a code: only a token with a digit or
    // of capitals alone is.
    if (!is_code_like(token.text) || !has_code_context(text, token.start, token.text.size())) continue;
    if (std::ranges::find(codes, token.text) == codes.end()) codes.push_back(token.text);
  }
  // A longer code is masked before a shorter one that it contains.
  std::ranges::stable_sort(codes, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return codes;
}

namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string mask_codes(std::string_view shown, const std::vector<std::string>& codes) {
  std::string out(shown);
  for (const std::string& code : codes) {
    if (code.empty()) continue;
    std::size_t at = out.find(code);
    while (at != std::string::npos) {
      // Whole runs only, as the token scan reads them: an order number that
      // begins with the code stays.
      const std::size_t end = at + code.size();
      const bool whole = (at == 0 || !is_ascii_alnum(out[at - 1])) && (end == out.size() || !is_ascii_alnum(out[end]));
      if (whole) out.replace(at, code.size(), kCodeMask);
      at = out.find(code, whole ? at + kCodeMask.size() : at + 1);
    }
  }
  return out;
}

}  // namespace vurn::domain::mail_policy
