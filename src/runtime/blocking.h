#pragma once
// Runs blocking work (a wait on a plain thread, a long computation) on the
// process's pool of blocking threads, so that no async worker thread is held.
// The awaiting coroutine resumes on its own executor.
//
//   auto answer = co_await runtime::run_blocking([&] { return wait_for_it(); });
//   if (!answer) ...  // the work threw: it did not run to completion

#include <boost/asio/awaitable.hpp>

#include <expected>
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

// Why work on a thread of its own gave no value.
enum class BlockingFailure {
  panicked,   // it threw
  cancelled,  // it never ran to its end: no thread could be started for it
};

// Runs `work` on a thread that runs nothing else meanwhile, for work that may
// hold its thread for long (a network wait): the pool above stays free for
// the rest. The thread is one that an earlier such work left idle (it waits
// five minutes for the next) or a new one. Nothing when the work ran to
// completion.
boost::asio::awaitable<std::expected<void, BlockingFailure>> run_on_own_thread(std::move_only_function<void()> work);

// The work's value, or why there is none.
template <class F, class R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>)
boost::asio::awaitable<std::expected<R, BlockingFailure>> run_on_own_thread(F work) {
  auto out = std::make_shared<std::optional<R>>();
  std::move_only_function<void()> job = [out, work = std::move(work)]() mutable { out->emplace(work()); };
  auto ended = co_await run_on_own_thread(std::move(job));
  if (!ended) co_return std::unexpected(ended.error());
  co_return std::move(**out);
}

}  // namespace vurn::runtime
