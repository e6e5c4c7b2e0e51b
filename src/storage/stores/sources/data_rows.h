#pragma once
// The `data` texts of the source rows a statement selects, in its order,
// read before any of them is parsed or rewritten.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage::db_sources {

template <class... Args>
[[nodiscard]] Result<std::vector<std::string>> data_rows(sqlite::Connection& connection, std::string_view sql,
                                                         const Args&... args) {
  auto kept = connection.prepare_kept(sql);
  if (!kept) return std::unexpected(kept.error());
  sqlite::Statement& statement = **kept;
  if (auto bound = statement.bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<std::string> rows;
  for (;;) {
    auto step = statement.step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto data = statement.get<std::string>(0);
    if (!data) return std::unexpected(data.error());
    rows.push_back(std::move(*data));
  }
  return rows;
}

}  // namespace vurn::storage::db_sources
