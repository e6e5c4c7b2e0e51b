#pragma once
// OneProcessor: holds the calling thread, and the threads it starts while
// the object lives, to the processor it runs on; the earlier set comes back
// with the object's end. With everything on one processor, and a thread put
// at the lowest priority (run_last), whoever that thread wakes runs before
// it goes on: the window after a wake-up becomes wide instead of rare.

#include <sched.h>
#include <sys/types.h>

namespace vurn::testing {

class OneProcessor {
 public:
  OneProcessor() {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_{};
};

// Puts thread `tid` (0: the calling one) at the lowest priority: it runs
// only while no other thread of the processor can.
inline void run_last(pid_t tid = 0) {
  const sched_param lowest{};
  ::sched_setscheduler(tid, SCHED_IDLE, &lowest);
}

}  // namespace vurn::testing
