#pragma once
// DedicatedThread: one long-lived thread that runs the calls handed to it,
// one at a time, for work that must run on a thread of its own but need not
// start a new one each time. run() blocks its caller until the call has
// ended on that thread; callers of one instance queue behind each other.
// The thread starts with the first call and is joined by the destructor.
// Thread-safe.
//
//   static DedicatedThread sync;
//   int answer = 0;
//   if (!sync.run([&] { answer = read_something(); })) { /* it threw */ }

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vurn::runtime {

class DedicatedThread {
 public:
  DedicatedThread() = default;
  ~DedicatedThread();
  DedicatedThread(const DedicatedThread&) = delete;
  DedicatedThread& operator=(const DedicatedThread&) = delete;

  // False when the call threw, or when no thread could be started for it
  // (then it never ran).
  bool run(const std::function<void()>& call);

 private:
  void loop();

  std::mutex callers_;  // one call at a time
  std::mutex mutex_;    // guards the fields below
  std::condition_variable changed_;
  const std::function<void()>* pending_ = nullptr;
  bool finished_ = false;
  bool succeeded_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vurn::runtime
