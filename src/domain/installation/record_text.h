#pragma once
// Reading an installation record from its file text: exactly one JSON
// object (surrounded only by JSON white space), every key known, none
// repeated. A failure gives the record's own text and no position.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/record.h"

namespace vurn::domain::installation {

template <class T>
Result<T> parse_record(std::string_view text, std::string_view invalid_text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return fail(std::string(invalid_text));
  auto record = json::from_text<T>(text);
  if (!record) return fail(std::string(invalid_text));
  return record;
}

}  // namespace vurn::domain::installation
