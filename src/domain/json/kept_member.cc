/*
 * Parses JSON text while setting one top-level member aside as its exact source text; other
 * members, or a whole non-object value, go to `rest`.
 */
#include "domain/json/kept_member.h"

#include <string>

#include "domain/json/text_reader.h"

namespace vurn::domain::json {

Result<KeptMember> parse_keeping_member(std::string_view text, std::string_view key) {
  TextReader r(text);
  KeptMember out;
  try {
    const auto c = r.peek_ws();
    if (!c || *c != '{') {
      out.rest = r.parse_value();
      r.end();
      return out;
    }
    Object members;
    std::string name;
    read_object(r, [&] {
      bool first = true;
      while (r.next_key(first, name)) {
        r.parse_colon();
        if (name != key) {
          members.insert_or_assign(name, r.parse_value());
          continue;
        }
        // Moves past white space so that the slice starts at the value: {"k": [1, 2]} keeps "[1,
        // 2]". A repeated key keeps its last text.
        r.peek_ws();
        const std::size_t start = r.position();
        r.skip_value();
        out.text = text.substr(start, r.position() - start);
      }
    });
    r.end();
    out.rest = Value(std::move(members));
  } catch (ReadFailure& f) {
    return fail(f.text());
  }
  return out;
}

}  // namespace vurn::domain::json
