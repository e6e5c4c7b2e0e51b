#pragma once
// Field numbers of the settings records: the position of a key in a record's
// field table, which is also its place in the array form and the TOML table.

#include <cstddef>
#include <string_view>

#include "domain/json/record.h"

namespace vurn::domain::model {

// The position of exactly `key` (bytes, case-sensitive) in T's field table,
// or the number of fields for any other key.
template <class T>
std::size_t settings_key_index(std::string_view key) {
  const int index = json::detail::field_index<T>(key);
  return index < 0 ? json::detail::field_count<T> : static_cast<std::size_t>(index);
}

}  // namespace vurn::domain::model
