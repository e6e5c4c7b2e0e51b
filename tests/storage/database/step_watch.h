#pragma once
// A job done in steps, holding the database thread until others_waiting()
// ends its step: how soon it was told shows whether a job sent meanwhile was
// urgent (a step ends within about half a millisecond for an urgent job,
// after its whole turn for any other). Measured in the thread's processor
// time, which a busy machine does not stretch. The thread is held for a
// while before the step begins, so that the calls under test already wait
// in the queue then: how long the caller took to send them does not count.
//
//   auto watch = watch_step(db);
//   ... send the calls under test ...
//   EXPECT_LT(told_after(watch), 4ms);

#include <time.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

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

// How long the thread is held before the step, for the calls under test to
// reach the queue.
inline constexpr std::chrono::milliseconds kQueueingTime{300};

// Queues the hold and the step, in this order, before it returns.
inline StepWatch watch_step(const Database& db) {
  (void)db.send([](sqlite::Connection&) { std::this_thread::sleep_for(kQueueingTime); });
  auto told = std::make_shared<std::promise<Result<std::chrono::nanoseconds>>>();
  auto watch = told->get_future();
  (void)db.send([told](sqlite::Connection& c) {
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = thread_cpu_time();
    while (!c.others_waiting()) {
      if (std::chrono::steady_clock::now() - wall > std::chrono::seconds(10)) {
        told->set_value(fail("the step was never told"));
        return;
      }
    }
    told->set_value(thread_cpu_time() - cpu);
  });
  return watch;
}

// How long the watched step ran before a job sent meanwhile told it to end.
inline std::chrono::nanoseconds told_after(StepWatch& watch) {
  auto told = watch.get();
  if (!told) return std::chrono::hours(1);
  return *told;
}

}  // namespace vurn::storage::testing
