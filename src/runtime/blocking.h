#pragma once
// Runs blocking work (a wait on a plain thread, a long computation) on the
// process's pool of blocking threads, so that no async worker thread is held.
// The awaiting coroutine resumes on its own executor.
//
//   auto answer = co_await runtime::run_blocking([&] { return wait_for_it(); });
//   if (!answer) ...  // the work threw: it did not run to completion

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vurn::runtime {

// True when `work` ran to completion; false when it threw.
boost::asio::awaitable<bool> run_blocking_void(std::move_only_function<void()> work);

// The work's value, or nullopt when it threw.
template <class F, class R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>)
boost::asio::awaitable<std::optional<R>> run_blocking(F work) {
  // Shared: the work may outlive a caller that was cancelled meanwhile.
  auto out = std::make_shared<std::optional<R>>();
  // A named local: g++ 12 may destroy a temporary of a co_await expression twice.
  std::move_only_function<void()> job = [out, work = std::move(work)]() mutable { out->emplace(work()); };
  bool completed = co_await run_blocking_void(std::move(job));
  if (!completed) co_return std::nullopt;
  co_return std::move(*out);
}

}  // namespace vurn::runtime
