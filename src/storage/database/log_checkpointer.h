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
// for a copy or its flushes. Under commits that never pause, each copy is
// overtaken: once the log is kCatchUpFrames long, the writer, before its
// next transaction, waits for a copy of the thread that no commit can
// overtake (let_log_restart), while its copies are short and quick and no
// job it gives way to waits; only a log that still reaches kBoundFrames
// while no reader holds the copies short is copied by the committing
// connection, so that it stays bounded. Each checkpoint flushes the
// log before it copies and the database file after, as the automatic one
// does. The thread and its connection start on the first full-log commit;
// where either cannot, such commits checkpoint on the service connection,
// as before. Database thread only; must not outlive the connection.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "storage/sqlite/connection.h"
#include "storage/sqlite/engine.h"

struct sqlite3;

namespace vurn::storage {

class LogCheckpointer {
 public:
  // SQLite's own threshold for its automatic checkpoint.
  static constexpr int kCheckpointFrames = 1000;
  // The log's length from which the writer waits for a copy to restart it.
  static constexpr int kCatchUpFrames = 4 * kCheckpointFrames;
  // The log's length at which a commit copies it itself.
  static constexpr int kBoundFrames = 8 * kCatchUpFrames;
  // A copy that took longer foretells a long wait (a busy disk's flushes).
  static constexpr std::chrono::milliseconds kQuickCopy{20};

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

  // Whether a writer that has waited `waited` for a copy gives way to the
  // jobs that wait for it.
  using GiveWay = std::function<bool(std::chrono::steady_clock::duration waited)>;

  // Called with no transaction open, before the next: once the log is
  // kCatchUpFrames long, waits for a copy of the thread begun since the
  // last commit, after which the next write starts the log over. Short of
  // kBoundFrames, it waits only where the thread's last copy took at most
  // kQuickCopy and left at most kCheckpointFrames, and gives up as soon as
  // `give_way` (when given) answers true; at kBoundFrames it waits, whatever
  // `give_way` answers. It gives up when a reader keeps the copy that sees
  // all of the log short. Whether all of the log is copied.
  // Database thread only.
  bool let_log_restart(const GiveWay& give_way);

 private:
  // No copy asked for; asked for or under way; done by the thread, in the
  // log that `copied_in_` counts restarts to.
  enum class Phase { idle, asked, copied };

  static int on_log_commit(void* self, sqlite3* db, const char* schema, int frames);
  void on_restart();
  void on_full_log(int frames);
  // The thread's last copy was done in this log and saw all of it.
  bool copy_is_current() const;
  // A reader stopped the thread's last copy, in this log, short of its end.
  bool held_by_reader() const;
  // The thread's last copy, in this log, was quick and left at most
  // kCheckpointFrames.
  bool rest_is_short() const;
  void thread_main(std::filesystem::path path);

  sqlite::Connection& connection_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  int last_frames_ = 0;  // the log's length at the last commit (database thread)
  std::uint64_t logged_commits_ = 0;  // database thread
  Phase phase_ = Phase::idle;
  unsigned restarts_ = 0;
  unsigned copied_in_ = 0;
  std::optional<sqlite::LogCopy> last_copy_;  // the thread's last copy; nullopt when it could not run
  std::chrono::steady_clock::duration last_copy_took_{};
  bool stopping_ = false;
  bool inline_ = false;
  int completed_ = 0;
  std::thread thread_;
};

}  // namespace vurn::storage
