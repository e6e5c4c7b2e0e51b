#include "storage/database/log_flush.h"

#include <sqlite3.h>

namespace vurn::storage {

LogFlush::LogFlush(sqlite::Connection& connection) : connection_(connection) {
  sqlite3_commit_hook(connection_.handle(), &LogFlush::on_commit, this);
  (void)connection_.execute_batch("PRAGMA synchronous=NORMAL");
}

LogFlush::~LogFlush() {
  sqlite3_commit_hook(connection_.handle(), nullptr, nullptr);
  (void)connection_.execute_batch("PRAGMA synchronous=FULL");
}

int LogFlush::on_commit(void* self) {
  static_cast<LogFlush*>(self)->committed_ = true;
  return 0;  // the commit goes ahead
}

Result<void> LogFlush::flush() {
  if (!committed_) return {};
  sqlite3_file* log = nullptr;
  int rc = sqlite3_file_control(connection_.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  // No open log file: nothing was written through one.
  if (rc == SQLITE_OK && log != nullptr && log->pMethods != nullptr) rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  committed_ = false;
  return {};
}

}  // namespace vurn::storage
