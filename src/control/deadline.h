#pragma once
// Runs an awaitable under a time limit on a clock: the operation is
// cancelled when the limit passes first, and the caller gets nothing.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/clock/system_clock.h"
#include "runtime/clock.h"

namespace vurn::control {

template <class T>
boost::asio::awaitable<std::optional<T>> within(const runtime::Clock& clock, std::chrono::steady_clock::duration limit,
                                                boost::asio::awaitable<T> operation) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto timer = clock.wait_until(clock.steady_now() + limit);
  auto outcome = co_await (std::move(operation) || std::move(timer));
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

// For operations without a value: true when it finished in time.
inline boost::asio::awaitable<bool> within(const runtime::Clock& clock, std::chrono::steady_clock::duration limit,
                                           boost::asio::awaitable<void> operation) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto timer = clock.wait_until(clock.steady_now() + limit);
  auto outcome = co_await (std::move(operation) || std::move(timer));
  co_return outcome.index() == 0;
}

// The same on the system clock.
template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit,
                                                boost::asio::awaitable<T> operation) {
  return within(*platform::system_clock(), limit, std::move(operation));
}

inline boost::asio::awaitable<bool> within(std::chrono::steady_clock::duration limit,
                                           boost::asio::awaitable<void> operation) {
  return within(*platform::system_clock(), limit, std::move(operation));
}

}  // namespace vurn::control
