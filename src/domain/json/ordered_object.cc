/*
 * Walks the object's text once, appending members as they come; a ReadFailure thrown on the way
 * becomes the returned error and drops what was read.
 */
#include "domain/json/ordered_object.h"

#include <unordered_set>

#include "domain/json/text_reader.h"

namespace vurn::domain::json {

Result<std::vector<Member>> parse_ordered_object(std::string_view text) {
  TextReader r(text);
  std::vector<Member> members;
  try {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c != '{') r.fail_invalid_type("a map");
    std::unordered_set<std::string> seen;
    read_object(r, [&] {
      bool first = true;
      std::string key;
      while (r.next_key(first, key)) {
        // The set exists only for this check; `members` alone keeps the order.
        if (!seen.insert(key).second) failure::duplicate_field(key);
        r.parse_colon();
        Value v = r.parse_value();
        members.emplace_back(key, std::move(v));
      }
    });
    r.end();
  } catch (ReadFailure& f) {
    return fail(f.text());
  }
  return members;
}

}  // namespace vurn::domain::json
