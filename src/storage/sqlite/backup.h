#pragma once
// Online backup of one connection's database into another's.

#include "domain/error.h"

#include <string_view>

namespace vurn::storage::sqlite {

class Connection;

// Copies schema `from_schema` of `from` into `to_schema` of `to`,
// `pages_per_step` pages a step with no pause between steps. A step that
// finds the database busy or locked fails at once, without retry, with
// SQLite's text; other failures give the destination's error text.
Result<void> backup(Connection& from, Connection& to, int pages_per_step = 100,
                    std::string_view from_schema = "main", std::string_view to_schema = "main");

}  // namespace vurn::storage::sqlite
