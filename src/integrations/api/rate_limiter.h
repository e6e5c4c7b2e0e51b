#pragma once
// ApiRateLimiter: sliding 60 s windows of admitted requests, one per key
// ("ip:<address>", "source:<id>"), behind one async mutex. Thread-safe. The
// table holds at most kMaxKeys keys; past that, idle keys are pruned and new
// keys refused while it stays full.

#include "runtime/async_mutex.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace vurn::integrations::api {

class ApiRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxKeys = 4096;
  static constexpr Clock::duration kWindow = std::chrono::seconds(60);

  // True (and recorded) when fewer than `limit` requests of the key were
  // admitted within the window; a refusal records nothing.
  boost::asio::awaitable<bool> allow(std::string key, std::size_t limit);
  // The same at a given instant of the monotonic clock.
  boost::asio::awaitable<bool> allow_at(std::string key, std::size_t limit, Clock::time_point now);

 private:
  runtime::AsyncMutex mutex_;
  std::map<std::string, std::deque<Clock::time_point>, std::less<>> table_;
};

}  // namespace vurn::integrations::api
