/*
 * Collects a line byte by byte, checking its size before its encoding, so an overlong line counts
 * as oversized whatever bytes it holds.
 */
#include "mcp/line_reader.h"

#include <cerrno>
#include <cstring>

#include "domain/text/utf8.h"

namespace vurn::mcp {

Result<Line> LineReader::next() {
  Line line{Line::Kind::kText, {}};
  bool any = false;
  bool over = false;
  while (true) {
    const int c = std::getc(input_);
    if (c == EOF) {
      if (std::ferror(input_)) return fail(std::strerror(errno));
      if (!any) return Line{};
      break;
    }
    any = true;
    if (c == '\n') break;
    // One byte beyond the limit is kept so that a "\r" before "\n" fits.
    if (!over && line.text.size() <= limit_) {
      line.text.push_back(static_cast<char>(c));
    } else if (!over) {
      over = true;
      // Swapping with a temporary frees the buffer, which clear() need not do; the loop then reads
      // on to the line's end.
      std::string().swap(line.text);
    }
  }
  if (!over && line.text.ends_with('\r')) line.text.pop_back();
  if (over || line.text.size() > limit_) return Line{Line::Kind::kOversized, {}};
  if (!domain::text::is_valid_utf8(line.text)) return Line{Line::Kind::kNotUtf8, {}};
  return line;
}

}  // namespace vurn::mcp
