#pragma once
// SQLite's own message for a write that found no room (SQLITE_FULL): the
// disk is full, or the database file reached its page limit.

#include <string_view>

namespace vurn::storage::sqlite {

inline constexpr std::string_view kDiskFullText = "database or disk is full";

}  // namespace vurn::storage::sqlite
