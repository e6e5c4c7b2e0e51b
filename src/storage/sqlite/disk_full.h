#pragma once
// SQLite's own message for a write that found no room (SQLITE_FULL): the
// disk is full, or the database file reached its page limit.

#include <string_view>

#include "domain/error.h"

namespace vurn::storage::sqlite {

inline constexpr std::string_view kDiskFullText = "database or disk is full";

// The kind of a failed call's (extended) result code: storage_full for
// SQLITE_FULL, other for the rest.
ErrorKind sqlite_error_kind(int rc);

}  // namespace vurn::storage::sqlite
