#pragma once
// LogFlush: group commit for the service connection. Bodies commit without
// a flush of the write-ahead log of their own (synchronous NORMAL); the
// database thread calls flush() once after a batch of jobs, before the
// replay fence is written and before any reply, and that one flush makes
// every commit since the last one durable. A commit hook tells whether there
// is anything to flush. Database thread only; must not outlive the
// connection, and the connection must be in WAL mode.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

class LogFlush {
 public:
  // Lowers the connection to synchronous NORMAL; on failure it stays FULL,
  // where every commit flushes itself.
  explicit LogFlush(sqlite::Connection& connection);
  LogFlush(const LogFlush&) = delete;
  LogFlush& operator=(const LogFlush&) = delete;
  // Puts synchronous FULL back.
  ~LogFlush();

  // Syncs the log when anything committed since the last flush; the
  // database's error text when the sync fails (the commits may be lost).
  [[nodiscard]] Result<void> flush();
  // Something committed since the last flush.
  bool pending() const { return committed_; }

 private:
  static int on_commit(void* self);

  sqlite::Connection& connection_;
  bool committed_ = false;
};

}  // namespace vurn::storage
