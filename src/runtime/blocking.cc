#include "runtime/blocking.h"

#include "runtime/oneshot.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vurn::runtime {

namespace {

constexpr int kBlockingThreads = 4;

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: a blocking task still running at exit must not hold up
  // the process in a static destructor.
  static auto* pool = new boost::asio::thread_pool(kBlockingThreads);
  return *pool;
}

}  // namespace

boost::asio::awaitable<bool> run_blocking_void(std::move_only_function<void()> work) {
  auto [done, finished] = oneshot<bool>();
  boost::asio::post(blocking_pool(), [work = std::move(work), done = std::move(done)]() mutable {
    bool completed = false;
    try {
      work();
      completed = true;
    } catch (...) {
    }
    done.send(completed);
  });
  auto answer = co_await finished.recv();
  co_return answer.value_or(false);
}

}  // namespace vurn::runtime
