#pragma once
// Connection: one open SQLite database connection (RAII; closed on
// destruction). Not thread-safe: the thread that opened it owns it and every
// Statement prepared on it (the service's database thread opens it without
// SQLite's own per-connection mutex).
//
//   auto conn = Connection::open(path);
//   conn->execute("INSERT INTO meta(key,value) VALUES(?1,?2)", key, value);
//   auto v = conn->query_row<std::string>("SELECT value FROM meta WHERE key=?1", key);

#include "domain/error.h"
#include "storage/sqlite/statement.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

struct sqlite3;

namespace vurn::storage::sqlite {

// Read-write (0x2), create (0x4), URI names (0x40), no per-connection mutex
// (0x8000): the flags of the service database and its migration backups.
inline constexpr int kServiceOpenFlags = 0x8046;

class Connection {
 public:
  // Fails with SQLite's error text.
  static Result<Connection> open(const std::filesystem::path& path, int flags = kServiceOpenFlags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  // Closes now; later calls fail. Open statements must be gone.
  void close();

  Result<void> set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs a batch of statements without parameters.
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds ?1..?N and runs; the number of rows changed.
  template <class... Args>
  Result<std::size_t> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
    return statement->run();
  }

  // Column 0 of the first row (or, for a tuple, its leading columns);
  // "Query returned no rows" when there is none.
  template <class T, class... Args>
  Result<T> query_row(std::string_view sql, const Args&... args) {
    auto found = query_optional<T>(sql, args...);
    if (!found) return std::unexpected(found.error());
    if (!*found) return fail(kNoRowsText);
    return std::move(**found);
  }
  // As query_row, with no row as nullopt.
  template <class T, class... Args>
  Result<std::optional<T>> query_optional(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>();
    auto value = read_row<T>(*statement);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }

  // True while a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  std::string last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  template <class T>
  struct is_tuple : std::false_type {};
  template <class... T>
  struct is_tuple<std::tuple<T...>> : std::true_type {};

  template <class... T>
  static Result<std::tuple<T...>> read_tuple(const Statement& statement, std::type_identity<std::tuple<T...>>) {
    return statement.get_row<T...>();
  }
  template <class T>
  static Result<T> read_row(const Statement& statement) {
    if constexpr (is_tuple<T>::value) {
      return read_tuple(statement, std::type_identity<T>{});
    } else {
      return statement.get<T>(0);
    }
  }

  sqlite3* db_ = nullptr;
};

}  // namespace vurn::storage::sqlite
