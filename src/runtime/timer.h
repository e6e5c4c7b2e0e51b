#pragma once
// Timers for coroutines; they resume on the awaiting coroutine's executor and
// end early (operation_aborted) when the coroutine is cancelled.

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace vurn::runtime {

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);
boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

// The beat of a grid of `period` (multiples of it on the steady clock) that
// lies between half a period and one and a half periods after `now`. Workers
// that repeat on the same period and sleep to its beats wake together: one
// wake-up of the process a period instead of one each. After a short step
// the wait is about one period, as a plain sleep of `period` would be.
std::chrono::steady_clock::time_point next_beat(std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration period);

// The last beat of a grid of `grid` (one second by default) at or before
// `deadline`, but not before `now`: a wait to it ends no later than the
// deadline and together with the workers on that grid.
std::chrono::steady_clock::time_point beat_by(std::chrono::steady_clock::time_point now,
                                              std::chrono::steady_clock::time_point deadline,
                                              std::chrono::steady_clock::duration grid = std::chrono::seconds(1));

// The grid of the service's 3-second passes. A wait of a few seconds that
// only bounds how late a worker looks again (at most 5 s, at most 10 s)
// ends on it too, so an idle service wakes once every 3 s and not also in
// between.
inline constexpr std::chrono::seconds kWorkerGrid{3};

}  // namespace vurn::runtime
