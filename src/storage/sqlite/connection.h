#pragma once
// Connection: one open SQLite database connection (RAII; closed on
// destruction). Not thread-safe: the thread that opened it owns it and every
// Statement prepared on it (the service's database thread opens it without
// SQLite's own per-connection mutex). execute, query_row and query_optional
// reuse the statement of an SQL text they ran before (see StatementCache).
//
//   auto conn = Connection::open(path);
//   conn->execute("INSERT INTO meta(key,value) VALUES(?1,?2)", key, value);
//   auto v = conn->query_row<std::string>("SELECT value FROM meta WHERE key=?1", key);

#include "domain/error.h"
#include "runtime/clock.h"
#include "storage/sqlite/statement.h"
#include "storage/sqlite/statement_cache.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

struct sqlite3;

namespace vurn::storage::sqlite {

// A transaction that the owner of a connection opens around the work of
// several callers (the database thread around one batch of jobs). While it
// is open the callers see the connection as outside any transaction of
// theirs: in_transaction() answers for their own transactions only, and a
// Transaction they begin is a savepoint inside it.
class SharedTransaction {
 public:
  virtual ~SharedTransaction() = default;
  // Commits it now; afterwards the connection is outside any transaction,
  // also when the commit failed (its error is the answer).
  virtual Result<void> end() = 0;
};

// A statement of transaction control (BEGIN, COMMIT, ROLLBACK) that a caller
// runs itself while a shared transaction is open ends the shared transaction
// first: the caller then manages its transactions alone, as without one. So
// does one that no transaction may hold (ATTACH, DETACH, the wal_checkpoint
// and journal_mode pragmas); VACUUM is not recognised: call
// end_shared_transaction() before it.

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
  // Finalizes the statements it keeps and closes now; later calls fail.
  // Statements from prepare() must be gone.
  void close();

  Result<void> set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs a batch of statements without parameters.
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // The statement of `sql` for as long as the Borrow lives: one the
  // connection keeps (see StatementCache) where the SQL allows it, else one
  // prepared for this use alone; refused as prepare() refuses. For reads
  // and writes run again and again, which then skip SQLite's parse.
  Result<StatementCache::Borrow> prepare_kept(std::string_view sql) { return borrow(sql); }

  // Prepares, binds ?1..?N and runs; the number of rows changed.
  template <class... Args>
  Result<std::size_t> execute(std::string_view sql, const Args&... args) {
    auto borrowed = borrow(sql);
    if (!borrowed) return std::unexpected(borrowed.error());
    Statement& statement = **borrowed;
    if (auto bound = statement.bind_all(args...); !bound) return std::unexpected(bound.error());
    return statement.run();
  }

  // Column 0 of the first row (or, for a tuple, its leading columns);
  // "Query returned no rows" when there is none.
  template <class T, class... Args>
  Result<T> query_row(std::string_view sql, const Args&... args) {
    auto found = query_optional<T>(sql, args...);
    if (!found) return std::unexpected(found.error());
    if (!*found) return fail(Error::not_found(kNoRowsText));
    return std::move(**found);
  }
  // As query_row, with no row as nullopt.
  template <class T, class... Args>
  Result<std::optional<T>> query_optional(std::string_view sql, const Args&... args) {
    auto borrowed = borrow(sql);
    if (!borrowed) return std::unexpected(borrowed.error());
    Statement& statement = **borrowed;
    if (auto bound = statement.bind_all(args...); !bound) return std::unexpected(bound.error());
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>();
    auto value = read_row<T>(statement);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }

  // True while a transaction of the caller's is open: the connection is not
  // in autocommit mode, and, inside a shared transaction, a Transaction was
  // begun in it.
  bool in_transaction() const;

  // Marks the shared transaction open (its owner has just begun it) or, with
  // null, ended. Its owner ends it through end_shared_transaction().
  void set_shared_transaction(SharedTransaction* shared);
  bool in_shared_transaction() const { return shared_ != nullptr; }
  // Ends the shared transaction, when one is open, so that what follows
  // commits on its own: a caller whose commit must be final before it goes
  // on (it publishes files that must not run ahead of the database) or that
  // runs statements no transaction may hold (VACUUM). Refused while a
  // Transaction of the caller's is open in it.
  Result<void> end_shared_transaction();
  // The nesting of Transactions inside the shared transaction.
  int shared_depth() const { return shared_depth_; }
  void enter_shared_savepoint() { ++shared_depth_; }
  void leave_shared_savepoint() {
    if (shared_depth_ > 0) --shared_depth_;
  }
  std::int64_t last_insert_rowid() const;
  std::string last_error() const;
  sqlite3* handle() const { return db_; }

  // The clock the work on this connection reads the time from: the one set
  // by its owner, else the system's.
  const runtime::Clock& clock() const;
  void set_clock(std::shared_ptr<const runtime::Clock> clock) { clock_ = std::move(clock); }

  // Whether other work waits for this connection's thread, so that a long
  // read done in steps ends its step early; false unless its owner set how
  // to tell.
  bool others_waiting() const { return others_waiting_ && others_waiting_(); }
  void set_others_waiting(std::function<bool()> probe) { others_waiting_ = std::move(probe); }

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

  // The statement of `sql` for one call: the kept one where the SQL allows
  // it, as prepare() would answer it; refused as prepare() refuses.
  Result<StatementCache::Borrow> borrow(std::string_view sql);

  static int authorize(void* self, int action, const char*, const char*, const char*, const char*);
  // Inside a shared transaction: statement by statement, so that one of
  // transaction control can end it first.
  Result<void> execute_shared_batch(std::string_view sql);
  // The statement just prepared controls transactions itself.
  bool takes_over_transaction() const { return shared_ != nullptr && transaction_statement_; }

  sqlite3* db_ = nullptr;
  SharedTransaction* shared_ = nullptr;
  int shared_depth_ = 0;
  bool transaction_statement_ = false;
  bool authorizing_ = false;  // the authorizer is set
  StatementCache statements_;
  std::shared_ptr<const runtime::Clock> clock_;
  std::function<bool()> others_waiting_;
};

}  // namespace vurn::storage::sqlite
