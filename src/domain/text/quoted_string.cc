#include "domain/text/quoted_string.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vurn::domain::text {
namespace {

bool is_escaped(unsigned char c, bool escape_delete) {
  return c < 0x20 || c == '"' || c == '\\' || (c == 0x7f && escape_delete);
}

// The first byte from `i` that is escaped, or the end of the text; sixteen
// bytes at a time with SSE2 where none of them is.
std::size_t next_escaped(std::string_view text, std::size_t i, bool escape_delete) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  // DEL where it is escaped, else a quote again.
  const __m128i del = _mm_set1_epi8(escape_delete ? 0x7F : '"');
  while (text.size() - i >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // A byte is a control character where the larger of it and 0x1F is 0x1F.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control),
                                  _mm_cmpeq_epi8(bytes, del)));
    const int stop = _mm_movemask_epi8(stops);
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(stop)));
    i += 16;
  }
#endif
  while (i < text.size() && !is_escaped(static_cast<unsigned char>(text[i]), escape_delete)) ++i;
  return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, const QuoteRules& rules) {
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = next_escaped(text, 0, rules.escape_delete); i < text.size();
       i = next_escaped(text, i + 1, rules.escape_delete)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += rules.hex_digits[c >> 4];
        out += rules.hex_digits[c & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

}  // namespace vurn::domain::text
