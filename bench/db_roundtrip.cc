// Cost of one trip through the database thread: a trivial job awaited from a
// coroutine, by one caller and by 8 at once, beside the same statement
// (prepared once) called directly on a connection, and beside a bare
// two-thread condition-variable ping-pong: the cost of one thread hop here.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bench_database.h"
#include "rounds.h"
#include "runtime/task_set.h"

namespace {

using vurn::Result;
using namespace vurn::bench;

// Split evenly among the callers: 8 callers make 2,500 trips each.
constexpr long kTrips = 20000;
constexpr int kCallers = 8;
constexpr int kRounds = 7;

// "SELECT ?1" answering what it was given.
Result<void> echo(KeptStatement& statement, Connection& c, std::int64_t n) {
  auto got = statement.query(c, n);
  if (!got) return std::unexpected(got.error());
  // Each trip sends a different number within its loop, so an answer left over from the previous
  // trip would show up here.
  if (*got != n) return vurn::fail("wrong answer");
  return {};
}

// One caller's share: the next call goes out only after the last has answered. The coroutine keeps
// a bare pointer, so the statement must outlive it.
asio::awaitable<long> call_loop(vurn::storage::Database db, KeptStatement* statement, long count) {
  long failures = 0;
  for (long i = 0; i < count; ++i) {
    auto body = [statement, i](Connection& c) { return echo(*statement, c, i); };
    if (!co_await db.call(std::move(body))) ++failures;
  }
  co_return failures;
}

// All callers share one statement, which works because the bodies that use it run on the database
// thread. The failure counter is shared by pointer, so a task still running after the drain gives
// up has a valid counter.
Outcome round_trips(BenchDatabase& s, KeptStatement* statement, int callers) {
  auto failures = std::make_shared<std::atomic<long>>(0);
  vurn::runtime::TaskSet tasks(s.runtime->executor());
  for (int i = 0; i < callers; ++i) {
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine's frame while captures would vanish with the temporary lambda.
    tasks.spawn([](vurn::storage::Database db, KeptStatement* st, long count,
                   std::shared_ptr<std::atomic<long>> failed) -> asio::awaitable<void> {
      *failed += co_await call_loop(db, st, count);
    }(*s.db, statement, kTrips / callers, failures));
  }
  auto drained = s.runtime->block_on(tasks.drain(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  if (!drained || tasks.failed() != 0 || *failures != 0) return {0, "a call failed"};
  // Multiplies the rounded-down share back, so the count is of trips made even if the callers do
  // not divide the total.
  return {kTrips / callers * callers, ""};
}

Outcome direct_calls(Connection& c, KeptStatement& statement) {
  for (long i = 0; i < kTrips; ++i) {
    if (!echo(statement, c, i)) return {0, "statement failed"};
  }
  return {kTrips, ""};
}

// The parity of `turn` says who may move: this thread takes 0 to 1, the partner 1 to 2, and so on.
// Since each waits on that condition and not on the signal alone, a notification sent before the
// other side waits is not lost.
Outcome ping_pong() {
  std::mutex mutex;
  std::condition_variable changed;
  long turn = 0;  // odd: the partner's move
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    for (long i = 0; i < kTrips; ++i) {
      changed.wait(lock, [&] { return turn % 2 == 1; });
      ++turn;
      changed.notify_one();
    }
  });
  {
    std::unique_lock lock(mutex);
    for (long i = 0; i < kTrips; ++i) {
      ++turn;
      changed.notify_one();
      changed.wait(lock, [&] { return turn % 2 == 0; });
    }
  }
  partner.join();
  // One trip is two moves, so a full run ends at 40,000. The join makes it fine to read `turn`
  // without the lock.
  return {turn == 2 * kTrips ? kTrips : 0, turn == 2 * kTrips ? "" : "lost a move"};
}

}  // namespace

int main() {
  BenchDatabase service([](Connection&, const std::filesystem::path&) -> Result<void> { return {}; });
  // A prepared statement belongs to the connection that prepared it, so the service and the direct
  // connection each need their own.
  KeptStatement on_thread("SELECT ?1");
  auto dir = make_temp_dir();
  auto direct = Connection::open(dir / "direct.sqlite");
  KeptStatement on_direct("SELECT ?1");

  std::vector<Case> cases = {
      {"round trip, 1 caller", [&] { return round_trips(service, &on_thread, 1); }},
      {"round trip, 8 callers", [&] { return round_trips(service, &on_thread, kCallers); }},
      {"direct call", [&] { return direct_calls(*direct, on_direct); }},
      {"ping-pong (two threads, condition variable)", [] { return ping_pong(); }},
  };
  run_rounds(cases, kRounds);
  print_ratio(cases, "direct call", "round trip, 1 caller");
  print_ratio(cases, "ping-pong (two threads, condition variable)", "round trip, 1 caller", "<= 2x");
  print_ratio(cases, "round trip, 8 callers", "round trip, 1 caller");

  // Releases the statement on the database thread, while its connection is still open. Waiting for
  // the call keeps the captured reference valid.
  auto release = [&on_thread](Connection&) -> Result<void> {
    on_thread.release();
    return {};
  };
  (void)service.runtime->block_on(service.db->call(release));
  // The statement goes before its connection, and the connection before the directory that holds
  // its file.
  on_direct.release();
  direct->close();
  std::filesystem::remove_all(dir);
  return 0;
}
