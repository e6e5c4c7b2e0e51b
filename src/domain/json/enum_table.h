#pragma once
// Compile-time helpers for an enumeration's table of rows: one row per value,
// in declaration order, each naming its value and its text.
//
//   constexpr std::array<CaptionModeTraits, 5> kTraits{{{M::off, "off", false}, ...}};
//   static_assert(json::rows_follow_declaration<&CaptionModeTraits::mode, M::when_muted_or_unavailable>(kTraits));
//   constexpr auto kTexts = json::enum_names<&CaptionModeTraits::mode>(kTraits);
//   const CaptionModeTraits& traits_of(CaptionMode m) { return kTraits[json::row_index(m)]; }
//
// A table of EnumName rows (texts only) is checked the same way with
// &EnumName<E>::value as the member.

#include <array>
#include <cstddef>
#include <type_traits>

#include "domain/json/record.h"

namespace vurn::domain::json {

namespace detail {
template <class Member>
struct member_of;
template <class Row, class E>
struct member_of<E Row::*> {
  using row = Row;
  using value = E;
};
}  // namespace detail

// The position of a value's row in a table that follows the declaration.
template <class E>
  requires std::is_enum_v<E>
constexpr std::size_t row_index(E value) {
  return static_cast<std::size_t>(value);
}

// True when row i holds the i-th value and `last` (the last enumerator) has
// the last row: every value has exactly one row, found by row_index.
template <auto Member, auto Last, std::size_t N>
constexpr bool rows_follow_declaration(const std::array<typename detail::member_of<decltype(Member)>::row, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    if (row_index(rows[i].*Member) != i) return false;
  }
  return row_index(Last) + 1 == N;
}

// The name table (value, text) of a traits table whose rows carry `text`.
template <auto Member, std::size_t N>
constexpr auto enum_names(const std::array<typename detail::member_of<decltype(Member)>::row, N>& rows) {
  using E = typename detail::member_of<decltype(Member)>::value;
  std::array<EnumName<E>, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = {rows[i].text, rows[i].*Member};
  return names;
}

}  // namespace vurn::domain::json
