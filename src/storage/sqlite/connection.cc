#include "storage/sqlite/connection.h"

#include <sqlite3.h>

#include <utility>

namespace vurn::storage::sqlite {

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // close_v2 defers the close until the last statement is finalized, and
  // rolls back a transaction still open.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) return fail(last_error());
  return {};
}

Result<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);  // sqlite3_exec wants a terminated string
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(std::move(error));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return fail("Database connection is closed");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return fail(last_error());
  Statement statement(db_, stmt);
  if (!stmt) return fail("SQL text holds no statement");
  // Text after the first statement would be silently ignored.
  for (; tail && tail < sql.data() + sql.size(); ++tail) {
    char c = *tail;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') {
      return fail("Multiple statements provided");
    }
  }
  return statement;
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "Database connection is closed"; }

}  // namespace vurn::storage::sqlite
