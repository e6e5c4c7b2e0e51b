#pragma once
// Runtime: the service's async scheduler: one io_context run by a fixed set
// of worker threads (2 for the service). Timers, sockets and every coroutine
// of the service run on it. start() and shutdown() belong to the owning
// thread; executor() and spawn() may be used from any thread.
//
// Every task runs on a strand of its own. The operands of an awaitable `||`
// run on the awaiting coroutine's executor and cancel each other from where
// they end; asio's cancellation slots are not thread-safe, so a coroutine
// spawned straight onto executor() must not await `||`. Spawn with spawn(),
// block_on(), a TaskSet, or onto asio::make_strand(executor()).
//
//   auto runtime = Runtime::start(2);
//   runtime->spawn(serve());
//   int v = runtime->block_on(compute());   // from a thread outside the runtime
//   runtime->shutdown(std::chrono::seconds(5));

#include "domain/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vurn::runtime {

class Runtime {
 public:
  // Starts `threads` workers; fails with the system's text when one cannot start.
  static Result<std::unique_ptr<Runtime>> start(std::size_t threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();
  boost::asio::io_context& context();

  // Runs the task detached; an exception escaping it ends only that task.
  template <class T>
  void spawn(boost::asio::awaitable<T> task) {
    boost::asio::co_spawn(boost::asio::make_strand(executor()), std::move(task), boost::asio::detached);
  }
  // Waits on the calling thread, which must not be a worker of this runtime.
  // An exception escaping the task is rethrown here.
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(executor()), std::move(task), boost::asio::use_future).get();
  }

  // Stops the workers: pending handlers no longer run. True when every worker
  // ended within `timeout`; workers still busy are left to end on their own,
  // and the runtime's state is kept alive for them.
  bool shutdown(std::chrono::milliseconds timeout);

 private:
  struct State;
  explicit Runtime(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace vurn::runtime
