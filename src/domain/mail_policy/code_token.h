#pragma once
// Tokens of a mail text that may be verification codes: maximal runs of 4 to
// 10 ASCII letters and digits, on UTF-8 byte offsets.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::mail_policy {

struct Token {
  std::size_t start = 0;  // byte offset of the first byte in the scanned text
  std::string text;

  std::size_t end() const { return start + text.size(); }
  friend bool operator==(const Token&, const Token&) = default;
};

// Every token, left to right. Runs longer than 10 bytes are dropped whole;
// any other byte, non-ASCII letters included, separates runs.
std::vector<Token> code_token_scan(std::string_view text);

// Holds an ASCII digit, or consists only of the capitals A to Z.
bool is_code_like(std::string_view token);

}  // namespace vurn::domain::mail_policy
