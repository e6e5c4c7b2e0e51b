#pragma once
// Clock: where the service reads the time and waits for it, so that a test
// can hold time still and move it on. Wall time is for what is recorded and
// compared with recorded times; steady time is for time-outs and pauses, and
// every deadline handed to a clock's waits is a steady time of that clock.
// Implementations are thread-safe; share one clock by shared_ptr.
//
//   const Clock& clock = core.clock();
//   const auto deadline = clock.steady_now() + std::chrono::seconds(5);
//   std::int64_t recorded = clock.now_ms();
//   co_await clock.wait_until(deadline);   // ends early when cancelled

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace vurn::runtime {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Whole milliseconds since the Unix epoch; 0 before the epoch.
  virtual std::int64_t now_ms() const = 0;
  virtual SteadyTime steady_now() const = 0;
  // Blocks the calling thread until steady_now() has reached `deadline`.
  virtual void sleep_until(SteadyTime deadline) const = 0;
  // Resumes the awaiting coroutine, on its executor, once steady_now() has
  // reached `deadline`; ends early (operation_aborted) when it is cancelled.
  virtual boost::asio::awaitable<void> wait_until(SteadyTime deadline) const = 0;
};

}  // namespace vurn::runtime
