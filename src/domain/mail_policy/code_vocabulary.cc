/*
 * Trims marks off the text around a code and tests whether what remains is a permitted phrase.
 * Trimming decodes whole characters, because marks such as ， take several bytes in UTF-8. The
 * phrase tests compare the entire text, so callers strip the marks first.
 */
#include "domain/mail_policy/code_vocabulary.h"

#include <algorithm>

#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::domain::mail_policy {
namespace {

template <class Pred>
std::string_view trim_if(std::string_view text, Pred strip) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    text::DecodedChar c = text::decode_at(text, begin);
    if (!strip(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  // Stopping at begin matters for text made of marks alone: the result is then empty, which the
  // phrase tests accept.
  while (end > begin) {
    text::DecodedChar c = text::decode_before(text, end);
    if (!strip(c.value)) break;
    end -= c.length;
  }
  return text.substr(begin, end - begin);
}

bool is_joiner_mark(char32_t c) { return c == U'，' || c == U',' || c == U'、'; }

template <std::size_t N>
bool is_empty_or_one_of(std::string_view text, const std::array<std::string_view, N>& entries) {
  // An exact match, not a search: "is your" passes as a link, "is your new" does not.
  return text.empty() || std::find(entries.begin(), entries.end(), text) != entries.end();
}

}  // namespace

bool is_context_mark(char32_t c) {
  static constexpr std::u32string_view kMarks = U"，,：:()（）[]【】-=–";
  return text::is_white_space(c) || kMarks.find(c) != std::u32string_view::npos;
}

bool is_label_mark(char32_t c) {
  static constexpr std::u32string_view kMarks = U"：:=\"'，,";
  return text::is_white_space(c) || kMarks.find(c) != std::u32string_view::npos;
}

bool is_code_link(std::string_view text) { return is_empty_or_one_of(text, CODE_LINK_PHRASES); }

bool is_code_alternative_joiner(std::string_view text) {
  return is_empty_or_one_of(text, CODE_ALTERNATIVE_JOINERS);
}

std::string_view trim_context_marks(std::string_view text) { return trim_if(text, is_context_mark); }

std::string_view trim_label_marks(std::string_view text) { return trim_if(text, is_label_mark); }

std::string_view trim_joiner_marks(std::string_view text) {
  // White space goes first because it is no joiner mark and would stop the second trim at once: "
  // ，或、 " becomes "，或、" and then "或".
  return trim_if(text::trim_white_space(text), is_joiner_mark);
}

}  // namespace vurn::domain::mail_policy
