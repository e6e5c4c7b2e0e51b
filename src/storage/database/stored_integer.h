#pragma once
// Stored integers read into unsigned types: SQLite keeps signed 64-bit
// integers, so a negative value, or one beyond the type, is a conversion
// error rather than a silently wrapped number.

#include "domain/error.h"

#include <concepts>
#include <cstdint>
#include <limits>

namespace vurn::storage::db {

inline constexpr const char* kStoredIntegerOutOfRangeText = "Stored integer is out of range for its type";

template <std::unsigned_integral U>
[[nodiscard]] Result<U> stored_unsigned(std::int64_t value) {
  if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<U>::max()) {
    return fail(kStoredIntegerOutOfRangeText);
  }
  return static_cast<U>(value);
}

}  // namespace vurn::storage::db
