#include "runtime/timer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vurn::runtime {

boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  return sleep_until(std::chrono::steady_clock::now() + duration);
}

std::chrono::steady_clock::time_point next_beat(std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration period) {
  if (period <= std::chrono::steady_clock::duration::zero()) return now;
  const auto from = (now + period / 2).time_since_epoch();
  auto beats = from / period;
  if (from % period != std::chrono::steady_clock::duration::zero()) ++beats;
  return std::chrono::steady_clock::time_point(beats * period);
}

std::chrono::steady_clock::time_point beat_by(std::chrono::steady_clock::time_point now,
                                              std::chrono::steady_clock::time_point deadline,
                                              std::chrono::steady_clock::duration grid) {
  if (grid <= std::chrono::steady_clock::duration::zero()) return std::max(now, deadline);
  const auto since = deadline.time_since_epoch();
  auto floor = since - since % grid;
  if (since.count() < 0 && since % grid != std::chrono::steady_clock::duration::zero()) floor -= grid;
  return std::max(now, std::chrono::steady_clock::time_point(floor));
}

}  // namespace vurn::runtime
