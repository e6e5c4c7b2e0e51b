/*
 * Passes calls to a lazily started thread through the single slot pending_, with changed_
 * signalling both the hand-over and the end.
 */
#include "runtime/dedicated_thread.h"

#include <system_error>

namespace vurn::runtime {

DedicatedThread::~DedicatedThread() {
  {
    std::lock_guard held(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DedicatedThread::run(const std::function<void()>& call) {
  std::lock_guard caller(callers_);
  std::unique_lock held(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  pending_ = &call;
  // Cleared under the lock before the wait, or the previous call's true would end it at once.
  finished_ = false;
  changed_.notify_all();
  changed_.wait(held, [this] { return finished_; });
  return succeeded_;
}

void DedicatedThread::loop() {
  std::unique_lock held(mutex_);
  for (;;) {
    changed_.wait(held, [this] { return stopping_ || pending_ != nullptr; });
    // Tests the slot, not stopping_, so a call already handed over still runs before the thread
    // ends.
    if (pending_ == nullptr) return;
    const std::function<void()>* call = pending_;
    pending_ = nullptr;
    held.unlock();
    bool ok = true;
    try {
      (*call)();
    } catch (...) {
      ok = false;
    }
    held.lock();
    succeeded_ = ok;
    finished_ = true;
    changed_.notify_all();
  }
}

}  // namespace vurn::runtime
