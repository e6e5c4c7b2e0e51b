/*
 * Wraps one SQLite handle and lets callers work inside a transaction its owner has opened around
 * them. While that shared transaction is open, an authorizer callback marks statements of
 * transaction control as SQLite compiles them. Preparing and batch execution clear the mark before
 * compiling and read it right after; a marked statement first ends the shared transaction and is
 * then compiled again outside it. The callback holds a pointer to the Connection, so moving the
 * object has to register it anew.
 */
#include "storage/sqlite/connection.h"

#include "platform/clock/system_clock.h"
#include "storage/sqlite/disk_full.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace vurn::storage::sqlite {

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails. It holds the message, so the text is
    // copied before the handle is closed.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

const runtime::Clock& Connection::clock() const { return clock_ ? *clock_ : *platform::system_clock(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      shared_(std::exchange(other.shared_, nullptr)),
      shared_depth_(std::exchange(other.shared_depth_, 0)),
      authorizing_(std::exchange(other.authorizing_, false)),
      statements_(std::exchange(other.statements_, {})),
      clock_(std::move(other.clock_)) {
  // SQLite still holds the address of the moved-from object as the callback's argument; without
  // this the marks would go there.
  if (authorizing_) sqlite3_set_authorizer(db_, &Connection::authorize, this);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    shared_ = std::exchange(other.shared_, nullptr);
    shared_depth_ = std::exchange(other.shared_depth_, 0);
    authorizing_ = std::exchange(other.authorizing_, false);
    statements_ = std::exchange(other.statements_, {});
    clock_ = std::move(other.clock_);
    if (authorizing_) sqlite3_set_authorizer(db_, &Connection::authorize, this);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // close_v2 defers the close until the last statement is finalized, and
  // rolls back a transaction still open: the kept ones go first, so that
  // the file really closes here.
  statements_.clear();
  // The null left behind makes a second close(), and the destructor after it, do nothing.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) return fail(last_error());
  return {};
}

int Connection::authorize(void* self, int action, const char* first, const char*, const char*, const char*) {
  // Transaction control, and what no transaction may hold.
  const std::string_view pragma = action == SQLITE_PRAGMA && first ? first : "";
  const auto is_pragma = [pragma](std::string_view name) {
    // Only the left side is lowered: Journal_Mode matches, provided the name compared with is
    // given in lower case.
    return pragma.size() == name.size() && std::equal(pragma.begin(), pragma.end(), name.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  if (action == SQLITE_TRANSACTION || action == SQLITE_ATTACH || action == SQLITE_DETACH ||
      is_pragma("wal_checkpoint") || is_pragma("journal_mode")) {
    static_cast<Connection*>(self)->transaction_statement_ = true;
  }
  return SQLITE_OK;
}

Result<void> Connection::execute_shared_batch(std::string_view sql) {
  const char* at = sql.data();
  const char* const end = sql.data() + sql.size();
  // Also stops once the shared transaction is gone; what is left of the text then goes to
  // execute_batch().
  while (at < end && shared_ != nullptr) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    transaction_statement_ = false;
    if (sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &stmt, &tail) != SQLITE_OK) return fail(last_error());
    if (stmt == nullptr) {  // blanks, comments or an empty statement
      // A tail that has not advanced would make the loop spin on the same text.
      if (tail == nullptr || tail <= at) return {};
      at = tail;
      continue;
    }
    // In "INSERT ...; BEGIN; ..." the INSERT has already run inside the shared transaction. The
    // compiled BEGIN is dropped and `at` stays on it, so that it is compiled again and run below,
    // after the shared transaction has ended.
    if (takes_over_transaction()) {
      sqlite3_finalize(stmt);
      if (auto ended = end_shared_transaction(); !ended) return ended;
      break;  // the rest runs as without a shared transaction
    }
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    // Taken before the finalize, while the failed step is still the connection's latest call.
    std::string error = rc == SQLITE_DONE ? std::string() : last_error();
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return fail(std::move(error));
    at = tail;
  }
  if (at >= end) return {};
  return execute_batch(std::string_view(at, static_cast<std::size_t>(end - at)));
}

Result<void> Connection::execute_batch(std::string_view sql) {
  if (shared_ != nullptr) return execute_shared_batch(sql);
  std::string text(sql);  // sqlite3_exec wants a terminated string
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message can be null, and then the code's general text stands in; a given one is SQLite's
  // memory and is copied before it is freed.
  std::string error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(Error(sqlite_error_kind(rc), std::move(error)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return fail("Database connection is closed");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  transaction_statement_ = false;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc == SQLITE_OK && takes_over_transaction()) {
    sqlite3_finalize(stmt);
    if (auto ended = end_shared_transaction(); !ended) return std::unexpected(ended.error());
    // Relies on the owner's end() having cleared shared_ through set_shared_transaction(nullptr);
    // with it still set this call would repeat without end.
    return prepare(sql);
  }
  if (rc != SQLITE_OK) return fail(last_error());
  Statement statement(db_, stmt);
  // Text of blanks or comments alone compiles without error but yields no statement.
  if (!stmt) return fail("SQL text holds no statement");
  // Text after the first statement would be silently ignored.
  for (; tail && tail < sql.data() + sql.size(); ++tail) {
    char c = *tail;
    // "SELECT 1; " passes, "SELECT 1; SELECT 2" is refused at the second S, and so is a comment
    // after the first statement.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') {
      return fail("Multiple statements provided");
    }
  }
  return statement;
}

Result<StatementCache::Borrow> Connection::borrow(std::string_view sql) {
  if (!db_) return fail("Database connection is closed");
  const bool cacheable = StatementCache::cacheable(sql);
  if (cacheable) {
    if (auto kept = statements_.lend(sql)) return std::move(*kept);
  }
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  // One the authorizer marked must meet prepare() on every call.
  if (!cacheable || transaction_statement_) return StatementCache::Borrow(std::move(*statement));
  return statements_.keep(sql, std::move(*statement));
}

// Autocommit is off inside a shared transaction too, so the depth decides there: at 0 the answer
// is false, after one enter_shared_savepoint() it is true.
bool Connection::in_transaction() const {
  if (!db_ || sqlite3_get_autocommit(db_) != 0) return false;
  return shared_ == nullptr || shared_depth_ > 0;
}

void Connection::set_shared_transaction(SharedTransaction* shared) {
  shared_ = shared;
  shared_depth_ = 0;
  transaction_statement_ = false;
  // The authorizer only marks statements of transaction control, which only
  // a shared transaction heeds; it allows all. Once set it stays: setting or
  // removing one makes SQLite prepare every statement again.
  if (db_ && shared && !authorizing_) {
    sqlite3_set_authorizer(db_, &Connection::authorize, this);
    authorizing_ = true;
  }
}

Result<void> Connection::end_shared_transaction() {
  if (shared_ == nullptr) return {};
  // The caller's savepoints lie inside the shared transaction; committing it would commit their
  // work as well and leave nothing to roll back.
  if (shared_depth_ > 0) return fail("A transaction of its own cannot end the shared transaction");
  return shared_->end();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "Database connection is closed"; }

}  // namespace vurn::storage::sqlite
