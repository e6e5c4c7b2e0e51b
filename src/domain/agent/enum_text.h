#pragma once
// EnumText<E>: one text an enumeration value is read as. A table lists the
// accepted texts in the order an unknown-text error names them; the first
// non-alias entry of a value is the text it is written as.

#include <optional>
#include <span>
#include <string_view>

#include "domain/json/record.h"

namespace vurn::domain::agent {

template <class E>
using EnumText = json::EnumName<E>;

// The written text of `value`; empty when the table lacks it.
template <class E>
constexpr std::string_view written_text(std::span<const EnumText<E>> table, E value) {
  for (const EnumText<E>& t : table) {
    if (t.value == value && !t.alias) return t.text;
  }
  return {};
}

// The value whose accepted text is exactly `text`, if any.
template <class E>
constexpr std::optional<E> read_text(std::span<const EnumText<E>> table, std::string_view text) {
  for (const EnumText<E>& t : table) {
    if (t.text == text) return t.value;
  }
  return std::nullopt;
}

}  // namespace vurn::domain::agent
