#pragma once
// Timers for coroutines; they resume on the awaiting coroutine's executor and
// end early (operation_aborted) when the coroutine is cancelled.

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace vurn::runtime {

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);
boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace vurn::runtime
