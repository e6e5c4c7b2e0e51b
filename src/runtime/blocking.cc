#include "runtime/blocking.h"

#include "runtime/oneshot.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vurn::runtime {

namespace {

constexpr int kBlockingThreads = 4;

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: a blocking task still running at exit must not hold up
  // the process in a static destructor.
  static auto* pool = new boost::asio::thread_pool(kBlockingThreads);
  return *pool;
}

// True when `work` returned, false when it threw.
bool run_to_completion(std::move_only_function<void()>& work) {
  try {
    work();
    return true;
  } catch (...) {
    return false;
  }
}

// The threads of work that needs a thread of its own. A thread whose work
// ended waits a while for the next before it ends, so that work repeated
// every few seconds or minutes (a mail server's poll) starts no thread.
class OwnThreads {
 public:
  // `done` gets whether `work` ran to completion, once its thread is free
  // again. Where no thread can be started, both are dropped unrun.
  void run(std::move_only_function<void()> work, std::move_only_function<void(bool)> done) {
    Task task{std::move(work), std::move(done)};
    {
      std::lock_guard lock(mutex_);
      if (idle_ > handed_.size()) {
        handed_.push_back(std::move(task));
        wake_.notify_one();
        return;
      }
    }
    try {
      // Detached: a task still running at exit must not hold the process up.
      std::thread([this, task = std::move(task)]() mutable { serve(std::move(task)); }).detach();
    } catch (const std::system_error&) {
      // The closure went with the exception.
    }
  }

 private:
  static constexpr auto kKeepIdle = std::chrono::minutes(5);

  struct Task {
    std::move_only_function<void()> work;
    std::move_only_function<void(bool)> done;
  };

  void serve(Task task) {
    for (;;) {
      const bool completed = run_to_completion(task.work);
      task.work = nullptr;
      std::unique_lock lock(mutex_);
      // Counted as free before the answer: the caller's next task finds it.
      ++idle_;
      lock.unlock();
      task.done(completed);
      task.done = nullptr;
      lock.lock();
      const bool handed = wake_.wait_for(lock, kKeepIdle, [this] { return !handed_.empty(); });
      --idle_;
      if (!handed) return;
      task = std::move(handed_.front());
      handed_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> handed_;  // one for each of as many idle threads
  std::size_t idle_ = 0;
};

OwnThreads& own_threads() {
  // Never destroyed, like the pool: its threads may outlive main.
  static auto* threads = new OwnThreads();
  return *threads;
}

}  // namespace

boost::asio::awaitable<bool> run_blocking_void(std::move_only_function<void()> work) {
  auto [done, finished] = oneshot<bool>();
  boost::asio::post(blocking_pool(), [work = std::move(work), done = std::move(done)]() mutable {
    done.send(run_to_completion(work));
  });
  auto answer = co_await finished.recv();
  co_return answer.value_or(false);
}

boost::asio::awaitable<std::expected<void, BlockingFailure>> run_on_own_thread(std::move_only_function<void()> work) {
  auto [done, finished] = oneshot<bool>();
  // A refused start drops the sender with the task: the reply below is closed.
  own_threads().run(std::move(work), [done = std::move(done)](bool completed) mutable { done.send(completed); });
  auto answer = co_await finished.recv();
  if (!answer) co_return std::unexpected(BlockingFailure::cancelled);
  if (!*answer) co_return std::unexpected(BlockingFailure::panicked);
  co_return std::expected<void, BlockingFailure>{};
}

}  // namespace vurn::runtime
