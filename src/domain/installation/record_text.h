#pragma once
// Reading an installation record from its file text: exactly one JSON
// object (surrounded only by JSON white space), every key known, none
// repeated. A failure gives the record's own text and no position.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/record.h"

namespace vurn::domain::installation {

// A record member that only its object form may give: the array form, which
// the record framework also reads, is refused.
template <class Inner>
struct ObjectOnlyCodec {
  static std::string expected() { return Inner::expected(); }
  template <class T>
  static void read(json::TextReader& r, T& out) {
    auto c = r.peek_ws();
    if (c && *c == '[') r.fail_invalid_type(expected());
    json::read_text<Inner>(r, out);
  }
  template <class T>
  static void read(const json::Value& v, T& out) {
    if (v.is_array()) json::failure::invalid_type(json::found(v), expected());
    Inner::read(v, out);
  }
  template <class T>
  static void write(std::string& out, const T& v) {
    Inner::write(out, v);
  }
  template <class T>
  static json::Value to_value(const T& v) {
    return Inner::to_value(v);
  }
};

template <class T>
Result<T> parse_record(std::string_view text, std::string_view invalid_text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return fail(std::string(invalid_text));
  auto record = json::from_text<T>(text);
  if (!record) return fail(std::string(invalid_text));
  return record;
}

}  // namespace vurn::domain::installation
