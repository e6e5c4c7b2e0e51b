#pragma once
// Whether a token of a mail is presented to the reader as a verification
// code, judged from the words around it. Pure functions on UTF-8 text and
// byte offsets; `start` and `start + length` must lie on character
// boundaries (tokens from code_token_scan always do).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::mail_policy {

// Looks at most 90 characters to each side of the token: a keyword before it
// (with nothing code-like or only an alternative code in between) or right
// after it, and no order, invoice or tracking label naming it instead.
bool has_code_context(std::string_view text, std::size_t start, std::size_t length);

// The stricter test: a keyword stands right next to the token, anywhere in
// the text before or after it. Costs a pass over the text; for many tokens of
// one text use CodeKeywordIndex.
bool has_adjacent_code_keyword(std::string_view text, std::size_t start, std::size_t length);

// Every occurrence of every verification keyword in one text, found in one
// pass, so that has_adjacent_code_keyword costs little per token of a long
// mail. Holds its own copy of the text; immutable once built.
class CodeKeywordIndex {
 public:
  explicit CodeKeywordIndex(std::string_view text);

  // has_adjacent_code_keyword for this text.
  bool adjacent(std::size_t start, std::size_t length) const;

 private:
  struct Occurrence {
    std::size_t start;
    std::size_t end;
    std::size_t marks_after;   // end of the label marks that follow it
    std::size_t marks_before;  // start of the context marks that precede it
  };
  std::string lower_;
  std::vector<std::vector<Occurrence>> occurrences_;  // per keyword, by start
};

// The first entry of VERIFICATION_KEYWORDS, in table order, that the text
// holds, as the text writes it.
std::optional<std::string> find_code_keyword(std::string_view text);

}  // namespace vurn::domain::mail_policy
