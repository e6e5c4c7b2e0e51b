#pragma once
// The error text of a failed read, or "<ok>", for tables of reader cases.

#include <string>
#include <string_view>

#include "domain/json/record.h"

namespace vurn::domain::testing {

template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("<ok>") : r.error().message();
}

template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "<unparsable: " + v.error().message() + ">";
  auto r = json::from_value<T>(*v);
  return r ? std::string("<ok>") : r.error().message();
}

}  // namespace vurn::domain::testing
