#include "storage/sqlite/engine.h"

#include <sqlite3.h>

namespace vurn::storage::sqlite {

static_assert(kOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(kOpenNoFollow == SQLITE_OPEN_NOFOLLOW);
static_assert(kServiceOpenFlags == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

std::int64_t total_changes(const Connection& connection) { return sqlite3_total_changes64(connection.handle()); }

bool in_any_transaction(const Connection& connection) { return sqlite3_get_autocommit(connection.handle()) == 0; }

bool writing(const Connection& connection) {
  return sqlite3_txn_state(connection.handle(), "main") == SQLITE_TXN_WRITE;
}

std::filesystem::path database_file(const Connection& connection) {
  const char* file = sqlite3_db_filename(connection.handle(), "main");
  return file ? file : "";
}

void set_commit_hook(Connection& connection, int (*hook)(void* context), void* context) {
  sqlite3_commit_hook(connection.handle(), hook, context);
}

void set_log_hook(Connection& connection, int (*hook)(void* context, sqlite3*, const char* schema, int frames),
                  void* context) {
  sqlite3_wal_hook(connection.handle(), hook, context);
}

void set_automatic_checkpoint(Connection& connection, int frames) {
  sqlite3_wal_autocheckpoint(connection.handle(), frames);
}

bool checkpoint_passive(Connection& connection) {
  return sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) ==
         SQLITE_OK;
}

Result<void> sync_log(Connection& connection) {
  sqlite3_file* log = nullptr;
  int rc = sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  // No open log file: nothing was written through one.
  if (rc == SQLITE_OK && log != nullptr && log->pMethods != nullptr) rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  return {};
}

}  // namespace vurn::storage::sqlite
