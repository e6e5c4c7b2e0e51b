#pragma once
// Reads a list of JSON records: runs a statement, with ?1..?N bound to
// `args`, whose column 0 holds a record's JSON text, and parses each row in order. The
// first SQLite or parse error ends the call; no partial list is returned.
// Runs inside a job, on the database thread.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vurn::storage {

// `parse` turns one row's text into a record: Result<T>(std::string_view).
template <class Parse, class... Args, class R = std::invoke_result_t<Parse&, std::string_view>>
[[nodiscard]] Result<std::vector<typename R::value_type>> query_json_rows(sqlite::Connection& connection,
                                                                          std::string_view sql, Parse parse,
                                                                          const Args&... args) {
  std::vector<typename R::value_type> records;
  auto kept = connection.prepare_kept(sql);
  if (!kept) return std::unexpected(kept.error());
  sqlite::Statement& statement = **kept;
  if (auto bound = statement.bind_all(args...); !bound) return std::unexpected(bound.error());
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto text = statement.get<std::string>(0);
    if (!text) return std::unexpected(text.error());
    auto record = parse(std::string_view(*text));
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace vurn::storage
