/*
 * Cuts text into runs of ASCII letters and digits and judges which runs look like codes. The scan
 * keeps plain words too, so callers filter its tokens with is_code_like.
 */
#include "domain/mail_policy/code_token.h"

namespace vurn::domain::mail_policy {
namespace {

constexpr std::size_t kMinTokenLength = 4;
constexpr std::size_t kMaxTokenLength = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(char c) { return is_digit(c) || is_upper(c) || (c >= 'a' && c <= 'z'); }

}  // namespace

std::vector<Token> code_token_scan(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_alnum(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && is_alnum(text[end])) ++end;
    const std::size_t length = end - pos;
    if (length >= kMinTokenLength && length <= kMaxTokenLength) {
      tokens.push_back(Token{pos, std::string(text.substr(pos, length))});
    }
    pos = end;
  }
  return tokens;
}

bool is_code_like(std::string_view token) {
  // False for an empty token, which would otherwise pass as all capitals. "ABc1" still returns
  // true at its digit; "ABcD" ends false.
  bool all_upper = !token.empty();
  for (char c : token) {
    if (is_digit(c)) return true;
    all_upper = all_upper && is_upper(c);
  }
  return all_upper;
}

}  // namespace vurn::domain::mail_policy
