#include "runtime/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <system_error>

namespace vurn::runtime {

namespace asio = boost::asio;

struct Runtime::State {
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
  std::vector<std::thread> threads;
};

Result<std::unique_ptr<Runtime>> Runtime::start(std::size_t threads) {
  auto state = std::make_shared<State>();
  std::unique_ptr<Runtime> runtime(new Runtime(state));
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      {
        std::lock_guard lock(state->mutex);
        ++state->running;
      }
      // Each worker holds the state, so a worker that outlives shutdown()
      // never touches freed memory.
      state->threads.emplace_back([state] {
        state->context.run();
        std::lock_guard lock(state->mutex);
        --state->running;
        state->ended.notify_all();
      });
    } catch (const std::system_error& e) {
      {
        std::lock_guard lock(state->mutex);
        --state->running;
      }
      runtime->shutdown(std::chrono::seconds(5));
      return fail(e.what());
    }
  }
  return runtime;
}

Runtime::Runtime(std::shared_ptr<State> state) : state_(std::move(state)) {}

Runtime::~Runtime() { shutdown(std::chrono::seconds(5)); }

asio::any_io_executor Runtime::executor() { return state_->context.get_executor(); }

asio::io_context& Runtime::context() { return state_->context; }

bool Runtime::shutdown(std::chrono::milliseconds timeout) {
  state_->work.reset();
  state_->context.stop();
  bool all_ended;
  {
    std::unique_lock lock(state_->mutex);
    all_ended = state_->ended.wait_for(lock, timeout, [this] { return state_->running == 0; });
  }
  for (auto& thread : state_->threads) {
    if (!thread.joinable()) continue;
    if (all_ended) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  state_->threads.clear();
  return all_ended;
}

}  // namespace vurn::runtime
