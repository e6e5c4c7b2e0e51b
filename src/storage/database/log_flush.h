#pragma once
// LogFlush: group commit for the service connection. Bodies commit without
// a flush of the write-ahead log of their own (synchronous NORMAL); the
// database thread calls flush() once after a batch of jobs, before the
// replay fence is written and before any reply, and that one flush makes
// every commit since the last one durable. A commit hook tells whether there
// is anything to flush and, given the connection's checkpointer, its count of
// the commits that reached the log whether any of them wrote to it: a write
// transaction that changed nothing adds no frame, and its commit is not
// flushed. Database thread only; must not outlive the connection or the
// checkpointer, and the connection must be in WAL mode.

#include <cstdint>

#include "domain/error.h"
#include "storage/database/log_checkpointer.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

class LogFlush {
 public:
  // Lowers the connection to synchronous NORMAL; on failure it stays FULL,
  // where every commit flushes itself.
  // `log`, when given, is the connection's checkpointer, whose hook counts
  // the commits that reached the log; without it every commit is flushed.
  explicit LogFlush(sqlite::Connection& connection, const LogCheckpointer* log = nullptr);
  LogFlush(const LogFlush&) = delete;
  LogFlush& operator=(const LogFlush&) = delete;
  // Puts synchronous FULL back.
  ~LogFlush();

  // Syncs the log when anything committed to it since the last flush; the
  // database's error text when the sync fails (the commits may be lost).
  [[nodiscard]] Result<void> flush();
  // Something committed to the log since the last flush.
  bool pending() const { return committed_ && (!log_ || log_->logged_commits() != flushed_commits_); }

 private:
  static int on_commit(void* self);

  sqlite::Connection& connection_;
  const LogCheckpointer* log_;
  bool committed_ = false;
  std::uint64_t flushed_commits_ = 0;  // log_->logged_commits() at the last flush
};

}  // namespace vurn::storage
