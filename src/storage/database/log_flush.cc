/*
 * Groups commits under one log sync: the commit hook raises a flag, the checkpointer's count tells
 * whether frames were added, and flush() syncs, then resets both marks.
 */
#include "storage/database/log_flush.h"

#include "storage/database/discarded_result.h"
#include "storage/sqlite/engine.h"

namespace vurn::storage {

LogFlush::LogFlush(sqlite::Connection& connection, const LogCheckpointer* log)
    : connection_(connection), log_(log), flushed_commits_(log ? log->logged_commits() : 0) {
  sqlite::set_commit_hook(connection_, &LogFlush::on_commit, this);
  discard_result("synchronous_normal", connection_.execute_batch("PRAGMA synchronous=NORMAL"));
}

LogFlush::~LogFlush() {
  sqlite::set_commit_hook(connection_, nullptr, nullptr);
  discard_result("synchronous_full", connection_.execute_batch("PRAGMA synchronous=FULL"));
}

int LogFlush::on_commit(void* self) {
  // SQLite calls this before the commit is written, so the flag alone proves nothing reached the
  // log.
  static_cast<LogFlush*>(self)->committed_ = true;
  return 0;  // the commit goes ahead
}

Result<void> LogFlush::flush() {
  if (!pending()) {
    committed_ = false;  // nothing of it reached the log
    return {};
  }
  // Stored only once the sync succeeds: after a failure pending() stays true and the next flush()
  // tries again.
  const std::uint64_t logged = log_ ? log_->logged_commits() : 0;
  if (auto synced = sqlite::sync_log(connection_); !synced) return synced;
  committed_ = false;
  flushed_commits_ = logged;
  return {};
}

}  // namespace vurn::storage
