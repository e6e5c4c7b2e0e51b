#pragma once
// LogCheckpointer: copies the write-ahead log back into the database file on
// a thread and connection of its own, so that no commit of the service
// connection waits for a checkpoint. It takes the place of the connection's
// automatic checkpoint: a commit that leaves kCheckpointFrames frames or
// more in the log wakes the thread, which runs a passive checkpoint (it
// never waits for the writer). The writer starts the log over only once all
// of it is copied, so a full-log commit after the thread's copy wakes the
// thread again for the few frames committed since: a copy that no commit
// overtakes lets the next write start the log over, and no commit waits
// for a copy or its flushes. Only a log that the thread keeps falling behind
// until it is kCatchUpFrames long is copied by the committing connection,
// so that it stays bounded. Each checkpoint flushes the
// log before it copies and the database file after, as the automatic one
// does. The thread and its connection start on the first full-log commit;
// where either cannot, such commits checkpoint on the service connection,
// as before. Database thread only; must not outlive the connection.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "storage/sqlite/connection.h"

struct sqlite3;

namespace vurn::storage {

class LogCheckpointer {
 public:
  // SQLite's own threshold for its automatic checkpoint.
  static constexpr int kCheckpointFrames = 1000;
  // The log's length at which a commit copies it itself.
  static constexpr int kCatchUpFrames = 4 * kCheckpointFrames;

  explicit LogCheckpointer(sqlite::Connection& connection);
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;
  // Waits for a checkpoint under way, closes the thread's connection and
  // puts the automatic checkpoint back.
  ~LogCheckpointer();

  // Checkpoints the thread has finished, and whether it started (tests).
  int completed() const;
  bool started() const;
  // The commits that added frames to the log so far; a commit that wrote
  // nothing adds none and leaves this as it was. Database thread only.
  std::uint64_t logged_commits() const { return logged_commits_; }

 private:
  // No copy asked for; asked for or under way; done by the thread, in the
  // log that `copied_in_` counts restarts to.
  enum class Phase { idle, asked, copied };

  static int on_log_commit(void* self, sqlite3* db, const char* schema, int frames);
  void on_restart();
  void on_full_log(int frames);
  void thread_main(std::filesystem::path path);

  sqlite::Connection& connection_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  int last_frames_ = 0;  // the log's length at the last commit (database thread)
  std::uint64_t logged_commits_ = 0;  // database thread
  Phase phase_ = Phase::idle;
  unsigned restarts_ = 0;
  unsigned copied_in_ = 0;
  bool stopping_ = false;
  bool inline_ = false;
  int completed_ = 0;
  std::thread thread_;
};

}  // namespace vurn::storage
