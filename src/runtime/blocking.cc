#include "runtime/blocking.h"

#include "runtime/oneshot.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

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
  try {
    // Detached: a task still running at exit must not hold the process up.
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
      done.send(run_to_completion(work));
    }).detach();
  } catch (const std::system_error&) {
    // The closure, with the sender, is gone: the reply below is closed.
  }
  auto answer = co_await finished.recv();
  if (!answer) co_return std::unexpected(BlockingFailure::cancelled);
  if (!*answer) co_return std::unexpected(BlockingFailure::panicked);
  co_return std::expected<void, BlockingFailure>{};
}

}  // namespace vurn::runtime
