/*
 * Decides whether a request is admitted by keeping the times of admitted requests for each key,
 * oldest first, and changing them only under the mutex.
 */
#include "integrations/api/rate_limiter.h"

#include <utility>

namespace vurn::integrations::api {

boost::asio::awaitable<bool> ApiRateLimiter::allow(std::string key, std::size_t limit) {
  co_return co_await allow_at(std::move(key), limit, Clock::now());
}

boost::asio::awaitable<bool> ApiRateLimiter::allow_at(std::string key, std::size_t limit, Clock::time_point now) {
  auto guard = co_await mutex_.lock();
  // A broken lock (an earlier holder failed midway) admits nothing.
  if (!guard) co_return false;
  auto expired = [&](const std::deque<Clock::time_point>& times) {
    // The newest time is at the back, so once it has left the window all of the key's times have.
    return times.empty() || now - times.back() >= kWindow;
  };
  if (table_.size() > kMaxKeys) {
    std::erase_if(table_, [&](const auto& entry) { return expired(entry.second); });
    if (table_.size() > kMaxKeys && !table_.contains(key)) co_return false;
  }
  // Creates an empty queue for a new key. With limit 2 and admissions at 0 s and 10 s, a request
  // at 30 s is refused; at 60 s the first time is dropped and the request admitted.
  auto& times = table_[std::move(key)];
  while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
  if (times.size() >= limit) co_return false;
  times.push_back(now);
  co_return true;
}

}  // namespace vurn::integrations::api
