#pragma once
// A job done in steps, holding the database thread until others_waiting()
// ends its step: how soon it was told shows whether a job sent meanwhile was
// urgent (a step ends within about half a millisecond for an urgent job,
// after its whole turn for any other). Measured in the thread's processor
// time, which a busy machine does not stretch.
//
//   auto watch = watch_step(db, runtime_->executor());
//   ... send the calls under test ...
//   EXPECT_LT(told_after(watch), 4ms);

#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "storage/database/database.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::testing {

inline std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The step's processor time until it was told to end; an error when it never was.
using StepWatch = std::future<Result<std::chrono::nanoseconds>>;

// Returns once the step holds the thread.
inline StepWatch watch_step(const Database& db, const boost::asio::any_io_executor& executor) {
  auto holding = std::make_shared<std::atomic<bool>>(false);
  auto step = [holding](sqlite::Connection& c) -> Result<std::chrono::nanoseconds> {
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = thread_cpu_time();
    holding->store(true);
    while (!c.others_waiting()) {
      if (std::chrono::steady_clock::now() - wall > std::chrono::seconds(10)) return fail("the step was never told");
    }
    return thread_cpu_time() - cpu;
  };
  auto watch = boost::asio::co_spawn(executor, db.call(std::move(step)), boost::asio::use_future);
  while (!holding->load()) std::this_thread::yield();
  return watch;
}

// How long the watched step ran before a job sent meanwhile told it to end.
inline std::chrono::nanoseconds told_after(StepWatch& watch) {
  auto told = watch.get();
  if (!told) return std::chrono::hours(1);
  return *told;
}

}  // namespace vurn::storage::testing
