// The verification-code finder: tokens lie in the text, the keyword index
// answers as the adjacency rule reads (checked here against a direct reading
// of it), and the keyword found is in the text.

#include <string>

#include "domain/mail_policy/code_context.h"
#include "domain/mail_policy/code_token.h"
#include "domain/mail_policy/code_vocabulary.h"
#include "domain/text/case_mapping.h"
#include "fuzz_target.h"

using vurn::fuzz::require;
namespace mp = vurn::domain::mail_policy;

namespace {

// The adjacency rule read directly: a scan of the text per keyword.
bool adjacent_by_rule(std::string_view text, std::size_t start, std::size_t length) {
  const std::string prefix = vurn::domain::text::ascii_lowercase(text.substr(0, start));
  const std::string suffix = vurn::domain::text::ascii_lowercase(text.substr(start + length));
  for (std::string_view keyword : mp::VERIFICATION_KEYWORDS) {
    std::size_t pos = prefix.rfind(keyword);
    if (pos != std::string::npos) {
      const std::string_view gap =
          mp::trim_label_marks(std::string_view(prefix).substr(pos + keyword.size()));
      if (gap.empty() || gap == "is" || gap == "为" || gap == "是") return true;
    }
    pos = suffix.find(keyword);
    if (pos != std::string::npos &&
        mp::is_code_link(mp::trim_context_marks(std::string_view(suffix).substr(0, pos)))) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vurn::fuzz::as_text(data, size);
  const mp::CodeKeywordIndex index(text);
  for (const mp::Token& token : mp::code_token_scan(text)) {
    require(token.end() <= text.size() && text.substr(token.start, token.text.size()) == token.text,
            "a token lies in the text");
    (void)mp::has_code_context(text, token.start, token.text.size());
    require(index.adjacent(token.start, token.text.size()) ==
                adjacent_by_rule(text, token.start, token.text.size()),
            "the keyword index answers as the rule reads");
  }
  if (auto keyword = mp::find_code_keyword(text)) {
    require(text.find(*keyword) != std::string_view::npos, "the keyword is the text's own");
  }
  return 0;
}
