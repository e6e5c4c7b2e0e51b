// The locks under contention: many tasks on both worker threads. The guarded
// counters are plain ints, so a lock that lets two holders in shows up as a
// wrong count here and as a data race under ThreadSanitizer.

#include "runtime/async_mutex.h"
#include "runtime/async_rw_lock.h"
#include "runtime/guarded.h"
#include "runtime/notify.h"
#include "runtime/semaphore.h"
#include "runtime/task_set.h"

#include "runtime_fixture.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vurn::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RuntimeTest;

constexpr int kTasks = 40;
constexpr int kRounds = 100;

// Requeues the calling coroutine on its own executor, so other tasks can run in between and it may
// resume on the other worker.
asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

class LockTest : public RuntimeTest {
 protected:
  // Spawns the tasks and waits until all have ended.
  template <class Make>
  void run_tasks(int count, Make make) {
    // A task that ends by an exception counts in failed(), which is how a worker's failed lock
    // reaches the test.
    TaskSet tasks(runtime_->executor());
    for (int i = 0; i < count; ++i) tasks.spawn(make(i));
    EXPECT_TRUE(run(tasks.drain(std::chrono::steady_clock::now() + 30s)));
    EXPECT_EQ(tasks.failed(), 0u);
  }
};

struct Shared {
  int counter = 0;
  std::atomic<int> writers{0};
  std::atomic<int> readers{0};
  std::atomic<int> violations{0};
};

asio::awaitable<void> mutex_worker(AsyncMutex& mutex, Shared& shared) {
  for (int round = 0; round < kRounds; ++round) {
    auto guard = co_await mutex.lock();
    if (!guard) throw std::runtime_error(guard.error().message());
    // fetch_add returns the count before this holder, so anything but 0 means another holder is
    // inside.
    if (shared.writers.fetch_add(1) != 0) shared.violations.fetch_add(1);
    // Read before the suspension and written back after it: with two holders both could read 7 and
    // both write 8, losing a round.
    int seen = shared.counter;
    co_await yield();  // hold the lock across a suspension, maybe a thread change
    shared.counter = seen + 1;
    // Leaves the count before the guard's destructor frees the lock, or the next holder could see
    // this one as still inside.
    shared.writers.fetch_sub(1);
  }
}

TEST_F(LockTest, MutexAdmitsOneHolderAtATime) {
  AsyncMutex mutex;
  Shared shared;
  run_tasks(kTasks, [&](int) { return mutex_worker(mutex, shared); });
  EXPECT_EQ(shared.counter, kTasks * kRounds);
  EXPECT_EQ(shared.violations.load(), 0);
}

asio::awaitable<void> rw_worker(AsyncRwLock& lock, Shared& shared, bool writer) {
  for (int round = 0; round < kRounds; ++round) {
    if (writer) {
      auto guard = co_await lock.write();
      if (!guard) throw std::runtime_error(guard.error().message());
      // A writer must find neither writer nor reader; readers below tolerate each other and check
      // for writers only.
      if (shared.writers.fetch_add(1) != 0 || shared.readers.load() != 0) shared.violations.fetch_add(1);
      int seen = shared.counter;
      co_await yield();
      shared.counter = seen + 1;
      shared.writers.fetch_sub(1);
    } else {
      auto guard = co_await lock.read();
      if (!guard) throw std::runtime_error(guard.error().message());
      shared.readers.fetch_add(1);
      if (shared.writers.load() != 0) shared.violations.fetch_add(1);
      // The plain read gives ThreadSanitizer an access to match against a writer's store.
      [[maybe_unused]] int seen = shared.counter;
      co_await yield();
      shared.readers.fetch_sub(1);
    }
  }
}

TEST_F(LockTest, RwLockKeepsWritersAlone) {
  AsyncRwLock lock;
  Shared shared;
  // Tasks 0, 4, ... 36 write: 10 of the 40, so the counter ends at 10 * 100 = 1000.
  run_tasks(kTasks, [&](int i) { return rw_worker(lock, shared, i % 4 == 0); });
  EXPECT_EQ(shared.counter, (kTasks / 4) * kRounds);
  EXPECT_EQ(shared.violations.load(), 0);
}

asio::awaitable<void> semaphore_worker(Semaphore& semaphore, std::atomic<int>& inside, std::atomic<int>& most) {
  for (int round = 0; round < 20; ++round) {
    auto permit = co_await semaphore.acquire();
    int now = inside.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    co_await yield();
    // Counted out before the permit goes back at the end of the round, so inside never exceeds the
    // permits in use.
    inside.fetch_sub(1);
  }
}

TEST_F(LockTest, SemaphoreBoundsHolders) {
  Semaphore semaphore(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  run_tasks(kTasks, [&](int) { return semaphore_worker(semaphore, inside, most); });
  // An upper bound, since how many tasks overlap depends on scheduling; the permits must all be
  // back, though.
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(semaphore.available(), 3u);
}

asio::awaitable<void> take_and_mark(AsyncRwLock& lock, bool write, std::atomic<int>& order, std::atomic<int>& at) {
  // Declared outside the branches so that the lock is still held when the order number is taken;
  // the error is a starting value that either branch replaces.
  Result<LockGuard> guard = std::unexpected(Error());
  if (write) {
    guard = co_await lock.write();
  } else {
    guard = co_await lock.read();
  }
  at = order.fetch_add(1);
}

// Tasks spawned on `strand` before this have run to their first suspension
// (a lock's queue takes a waiter before it suspends): the strand runs its
// handlers in order.
asio::awaitable<void> after_spawned(asio::strand<asio::any_io_executor> strand) {
  co_await asio::post(strand, asio::use_awaitable);
}

// Hands the guard out of the coroutine, so the lock stays held after run returns and until the
// test unlocks it.
asio::awaitable<std::optional<LockGuard>> read_guard(AsyncRwLock& lock) {
  auto guard = co_await lock.read();
  if (!guard) co_return std::nullopt;
  co_return std::move(*guard);
}

TEST_F(LockTest, RwLockLetsReadersShareAndQueuesThemBehindAWaitingWriter) {
  AsyncRwLock lock;
  auto first = run(read_guard(lock));
  auto second = run(read_guard(lock));  // completes while the first is held
  ASSERT_TRUE(first && second);

  auto strand = asio::make_strand(runtime_->executor());
  TaskSet tasks(runtime_->executor());
  std::atomic<int> order{0};
  std::atomic<int> writer_at{-1};
  std::atomic<int> reader_at{-1};
  tasks.spawn_on(strand, take_and_mark(lock, true, order, writer_at));
  run(after_spawned(strand));  // the writer queues first
  tasks.spawn_on(strand, take_and_mark(lock, false, order, reader_at));
  run(after_spawned(strand));
  EXPECT_EQ(writer_at.load(), -1);
  EXPECT_EQ(reader_at.load(), -1);  // held back behind the writer
  // The writer needs both readers gone; it then takes number 0, and the reader queued behind it 1.
  first->unlock();
  second->unlock();
  EXPECT_TRUE(run(tasks.drain(std::chrono::steady_clock::now() + 5s)));
  EXPECT_EQ(writer_at.load(), 0);
  EXPECT_EQ(reader_at.load(), 1);
}

asio::awaitable<void> throw_while_holding(AsyncMutex& mutex) {
  // The guard is destroyed by the unwinding, and the mutex counts as broken from then on.
  auto guard = co_await mutex.lock();
  throw std::runtime_error("fault in critical section");
}

asio::awaitable<void> throw_while_writing(AsyncRwLock& lock) {
  auto guard = co_await lock.write();
  throw std::runtime_error("fault in critical section");
}

// Empty text means the lock was taken; the guard is then released as the coroutine ends.
asio::awaitable<std::string> lock_error(AsyncMutex& mutex) {
  auto guard = co_await mutex.lock();
  co_return guard ? std::string() : guard.error().message();
}

asio::awaitable<std::string> read_error(AsyncRwLock& lock) {
  auto guard = co_await lock.read();
  co_return guard ? std::string() : guard.error().message();
}

TEST_F(LockTest, HolderEndingByExceptionBreaksTheLock) {
  AsyncMutex mutex;
  EXPECT_THROW(run(throw_while_holding(mutex)), std::runtime_error);
  EXPECT_TRUE(mutex.broken());
  EXPECT_EQ(run(lock_error(mutex)), "Lock is broken: an earlier holder ended abnormally");
  // Two layers: the outer optional says whether the lock was free, the inner result whether it
  // could be taken. A broken lock is thus released but refused.
  ASSERT_TRUE(mutex.try_lock().has_value());
  EXPECT_FALSE(mutex.try_lock()->has_value());

  AsyncRwLock rw;
  EXPECT_THROW(run(throw_while_writing(rw)), std::runtime_error);
  EXPECT_EQ(run(read_error(rw)), "Lock is broken: an earlier holder ended abnormally");

  Guarded<int> guarded(1);
  std::thread faulty([&] {
    try {
      // The same on a plain thread: value is destroyed by the unwinding before the handler runs.
      auto value = guarded.lock();
      **value = 2;
      throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
  });
  faulty.join();
  ASSERT_FALSE(guarded.lock().has_value());
  EXPECT_EQ(guarded.lock().error().message(), "Lock is broken: an earlier holder ended abnormally");
}

TEST_F(LockTest, ReleasingNormallyKeepsTheLockHealthy) {
  AsyncMutex mutex;
  EXPECT_EQ(run(lock_error(mutex)), "");
  // The second lock shows that the first was released without harm.
  EXPECT_EQ(run(lock_error(mutex)), "");
  EXPECT_FALSE(mutex.broken());
}

asio::awaitable<void> hold_until(AsyncMutex& mutex, Notify& release) {
  auto guard = co_await mutex.lock();
  co_await release.wait();
}

asio::awaitable<void> wait_for_lock(AsyncMutex& mutex) { auto guard = co_await mutex.lock(); }

TEST_F(LockTest, AbortedWaiterLeavesTheQueueWithoutTakingTheLock) {
  AsyncMutex mutex;
  Notify release;
  auto strand = asio::make_strand(runtime_->executor());
  TaskSet holder(runtime_->executor());
  holder.spawn_on(strand, hold_until(mutex, release));
  // The holder must have the mutex before the waiters start, or one of them could take it instead
  // of queueing.
  run(after_spawned(strand));

  TaskSet waiters(runtime_->executor());
  for (int i = 0; i < 5; ++i) waiters.spawn_on(strand, wait_for_lock(mutex));
  run(after_spawned(strand));  // all five are queued
  waiters.abort_all();
  EXPECT_TRUE(run(waiters.drain(std::chrono::steady_clock::now() + 5s)));
  EXPECT_EQ(waiters.failed(), 5u);  // each ended by the abort

  // The abort has to be over before the holder lets go; otherwise a waiter could take the lock
  // normally.
  release.notify_one();
  EXPECT_TRUE(run(holder.drain(std::chrono::steady_clock::now() + 5s)));
  EXPECT_TRUE(mutex.try_lock().has_value());  // free: no aborted waiter kept it
}

}  // namespace
}  // namespace vurn::runtime
