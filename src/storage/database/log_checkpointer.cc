#include "storage/database/log_checkpointer.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "platform/process/thread_name.h"
#include "storage/sqlite/engine.h"

namespace vurn::storage {

namespace {

// Read-write, no per-connection mutex, no symbolic link; never creates.
constexpr int kCheckpointOpenFlags = sqlite::kOpenReadWrite | sqlite::kOpenNoMutex | sqlite::kOpenNoFollow;

// SQLite's answer of a log hook that went well.
constexpr int kHookOk = 0;

// How often a writer waiting for a copy asks whether it gives way.
constexpr std::chrono::milliseconds kGiveWayPoll{1};
// The copies a waiting writer asks for: the first sees all of the log, the
// second follows one that could not run (another connection's checkpoint)
// or a short one asked for before the wait.
constexpr int kRestartAsks = 2;

}  // namespace

LogCheckpointer::LogCheckpointer(sqlite::Connection& connection) : connection_(connection) {
  sqlite::set_log_hook(connection_, &LogCheckpointer::on_log_commit, this);
}

LogCheckpointer::~LogCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  sqlite::set_automatic_checkpoint(connection_, kCheckpointFrames);
}

int LogCheckpointer::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

bool LogCheckpointer::started() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

int LogCheckpointer::on_log_commit(void* self, sqlite3*, const char* schema, int frames) {
  if (std::string_view(schema) != "main") return kHookOk;
  auto* checkpointer = static_cast<LogCheckpointer*>(self);
  ++checkpointer->logged_commits_;
  // Only a restart makes the log shorter.
  if (frames < checkpointer->last_frames_) checkpointer->on_restart();
  checkpointer->last_frames_ = frames;
  if (frames >= kCheckpointFrames) checkpointer->on_full_log(frames);
  return kHookOk;
}

void LogCheckpointer::on_restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;  // the copy that let the log start over is used up
}

void LogCheckpointer::on_full_log(int frames) {
  std::unique_lock lock(mutex_);
  if (!inline_ && !thread_.joinable()) {
    try {
      thread_ = std::thread([this, path = sqlite::database_file(connection_)] { thread_main(path); });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  if (inline_) {
    lock.unlock();
    sqlite::checkpoint_passive(connection_);  // a checkpoint that could not finish is taken up by the next
    return;
  }
  // A copy of a log that has restarted since copies nothing of this one.
  if (phase_ == Phase::copied && copied_in_ != restarts_) phase_ = Phase::idle;
  switch (phase_) {
    case Phase::idle:
      phase_ = Phase::asked;
      lock.unlock();
      wake_.notify_one();
      return;
    case Phase::asked:
      return;  // under way
    case Phase::copied:
      // The log restarts only once all of it is copied: the thread copies
      // the frames committed since its copy, off this commit's path, and
      // the rest of a copy a reader kept short once the reader is gone.
      if (frames < kBoundFrames || held_by_reader()) {
        phase_ = Phase::asked;
        lock.unlock();
        wake_.notify_one();
        return;
      }
      // The thread's copies keep being overtaken and the writer never waited
      // for one: the rest is copied here, and the next write starts over.
      lock.unlock();
      if (sqlite::checkpoint_passive(connection_)) {
        lock.lock();
        phase_ = Phase::idle;
      }
      return;
  }
}

bool LogCheckpointer::let_log_restart(const GiveWay& give_way) {
  if (last_frames_ < kCatchUpFrames || sqlite::in_any_transaction(connection_)) return false;
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return false;
  // At the bound no earlier copy excuses the writer (a copy that met a
  // commit ending can come out short with no reader): it waits for one
  // that sees all of the log, and goes on only if a reader keeps that short.
  const bool may_yield = last_frames_ < kBoundFrames;
  // A long rest (a reader kept the copies short, say) is the thread's to
  // copy while commits go on; the writer waits only for a short one.
  if (may_yield && !rest_is_short()) return false;
  const auto began = std::chrono::steady_clock::now();
  // No commit comes while this waits: a copy asked for here sees all of
  // the log, while one under way may have begun before the last commit.
  for (int asks = 0;;) {
    if (inline_ || stopping_) return false;
    if (phase_ != Phase::asked) {
      // Short of the end: a reader holds it. A copy asked for before this
      // wait may have begun while the last commit was ending, and stopped at
      // the writer's own snapshot: that one is asked for again.
      if (copy_is_current() && (last_copy_->whole() || asks > 0)) return last_copy_->whole();
      if (asks++ == kRestartAsks) return false;
      phase_ = Phase::asked;
      wake_.notify_one();
    }
    lock.unlock();
    if (may_yield && give_way && give_way(std::chrono::steady_clock::now() - began)) return false;
    lock.lock();
    wake_.wait_for(lock, kGiveWayPoll, [this] { return phase_ != Phase::asked || inline_ || stopping_; });
  }
}

bool LogCheckpointer::held_by_reader() const {
  return copied_in_ == restarts_ && last_copy_ && !last_copy_->whole();
}

bool LogCheckpointer::rest_is_short() const {
  return copied_in_ == restarts_ && last_copy_ && last_copy_took_ <= kQuickCopy &&
         last_frames_ - last_copy_->copied_frames <= kCheckpointFrames;
}

bool LogCheckpointer::copy_is_current() const {
  return phase_ == Phase::copied && copied_in_ == restarts_ && last_copy_ && last_copy_->log_frames >= last_frames_;
}

void LogCheckpointer::thread_main(std::filesystem::path path) {
  platform::set_current_thread_name("vurn-checkpoint");
  // FULL: the checkpoint flushes the log before it copies and the database
  // file before the log may start over. A first read opens the
  // connection's view of the log, without which a checkpoint finds nothing.
  auto opened = sqlite::Connection::open(path, kCheckpointOpenFlags);
  if (opened && (!opened->execute_batch("PRAGMA synchronous=FULL") ||
                 !opened->query_row<std::int64_t>("SELECT count(*) FROM sqlite_schema"))) {
    opened = fail("log not readable");
  }
  std::unique_lock lock(mutex_);
  if (!opened) {
    // The service connection checkpoints from its next full log on.
    inline_ = true;
    phase_ = Phase::idle;
    return;
  }
  for (;;) {
    wake_.wait(lock, [this] { return phase_ == Phase::asked || stopping_; });
    if (stopping_) break;
    const unsigned log = restarts_;
    lock.unlock();
    const auto began = std::chrono::steady_clock::now();
    auto copy = sqlite::checkpoint_passive(*opened);
    const auto took = std::chrono::steady_clock::now() - began;
    lock.lock();
    last_copy_ = copy;
    last_copy_took_ = took;
    phase_ = Phase::copied;
    copied_in_ = log;
    ++completed_;
    wake_.notify_all();  // a writer may wait for it
  }
  lock.unlock();
  opened->close();
}

}  // namespace vurn::storage
