#pragma once
// Reading one text column of every row of a statement.

#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::sqlite {

// The text in `column` of each remaining row, in row order; the first error ends it.
Result<std::vector<std::string>> read_texts(Statement& statement, int column = 0);

// Column 0 of every row of `sql` with ?1..?N bound to `args`.
template <class... Args>
Result<std::vector<std::string>> query_texts(Connection& connection, std::string_view sql, const Args&... args) {
  auto kept = connection.prepare_kept(sql);
  if (!kept) return std::unexpected(kept.error());
  Statement& statement = **kept;
  if (auto bound = statement.bind_all(args...); !bound) return std::unexpected(bound.error());
  return read_texts(statement);
}

// Column `column` of every row of a statement without parameters.
Result<std::vector<std::string>> query_column_texts(Connection& connection, std::string_view sql, int column);

}  // namespace vurn::storage::sqlite
