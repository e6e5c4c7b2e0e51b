#pragma once
// Online backup of one connection's database into another's.

#include "domain/error.h"

#include <chrono>
#include <string_view>

namespace vurn::storage::sqlite {

class Connection;

// The error code of a backup that could not be started.
inline constexpr const char* kBackupInitCode = "backup_init";

// Copies schema `from_schema` of `from` into `to_schema` of `to`,
// `pages_per_step` pages a step, sleeping `pause` between steps. A step that
// finds the database busy or locked fails at once, without retry, with
// SQLite's text; other failures give the destination's error text (with
// kBackupInitCode when the backup could not start).
Result<void> backup(Connection& from, Connection& to, int pages_per_step = 100,
                    std::string_view from_schema = "main", std::string_view to_schema = "main",
                    std::chrono::milliseconds pause = {});

}  // namespace vurn::storage::sqlite
