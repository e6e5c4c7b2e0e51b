#pragma once
// Notify: wakes waiting coroutines. notify_one wakes the longest waiter, or,
// when nobody waits, stores one permit that the next wait consumes at once;
// notify_all wakes everyone waiting now and stores nothing. Thread-safe; share
// it by reference or shared_ptr.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "runtime/clock.h"

namespace vurn::runtime {

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_all();

  boost::asio::awaitable<void> wait();
  // False when the deadline passed first.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);
  // False when `clock` reached the deadline first.
  boost::asio::awaitable<bool> wait_until(const Clock& clock, Clock::SteadyTime deadline);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vurn::runtime
