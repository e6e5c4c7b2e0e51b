#include "storage/database/database.h"

#include "runtime/runtime_fixture.h"
#include "runtime/task_set.h"
#include "storage/database/query_json_rows.h"
#include "storage/database/step_watch.h"
#include "storage/sqlite/transaction.h"
#include "storage/config/sha256_hex.h"
#include "support/one_processor.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vurn::storage {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sqlite::Connection;
using vurn::testing::TempDir;
using Clock = std::chrono::steady_clock;

class DatabaseTest : public runtime::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    auto opened = Database::open(dir_.path() / "data", clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(run(db_->call([](Connection& c) { return c.execute_batch("CREATE TABLE log(n INTEGER)"); })));
  }
  void TearDown() override {
    if (db_) {
      auto closed = run(Database::shutdown(std::move(*db_)));
      EXPECT_TRUE(closed.has_value()) << closed.error().message();
      db_.reset();
    }
    RuntimeTest::TearDown();
  }

  Result<std::int64_t> count_rows() {
    return run(db_->call([](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM log"); }));
  }
  // Queues a job that holds the database thread until the returned promise is set.
  std::promise<void> hold_thread() {
    std::promise<void> release;
    auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
    EXPECT_TRUE(db_->send([released](Connection&) { released->wait(); }));
    return release;
  }

  // Its time moves only when a test moves it.
  std::shared_ptr<vurn::testing::TestClock> clock_ = std::make_shared<vurn::testing::TestClock>();
  TempDir dir_;
  std::optional<Database> db_;
};

asio::awaitable<std::string> thread_name_of_jobs(Database db) {
  auto name = co_await db.call([](Connection&) -> Result<std::string> {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  });
  co_return name.value_or("");
}

TEST_F(DatabaseTest, OpensInANewDirectoryAndRunsJobsOnItsOwnThread) {
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "vurn.sqlite"));
  EXPECT_EQ(run(thread_name_of_jobs(*db_)), "vurn-database");
}

TEST_F(DatabaseTest, ConnectionIsSetUpForTheService) {
  auto settings = run(db_->call([](Connection& c) -> Result<std::string> {
    auto journal = c.query_row<std::string>("PRAGMA journal_mode");
    auto keys = c.query_row<std::int64_t>("PRAGMA foreign_keys");
    auto vacuum = c.query_row<std::int64_t>("PRAGMA auto_vacuum");
    auto busy = c.query_row<std::int64_t>("PRAGMA busy_timeout");
    auto secure = c.query_row<std::int64_t>("PRAGMA secure_delete");
    if (!journal || !keys || !vacuum || !busy || !secure) return fail("pragma read failed");
    return *journal + " " + std::to_string(*keys) + " " + std::to_string(*vacuum) + " " + std::to_string(*busy) +
           " " + std::to_string(*secure);
  }));
  ASSERT_TRUE(settings.has_value()) << settings.error().message();
  EXPECT_EQ(*settings, "wal 1 2 5000 1");  // auto_vacuum 2 = incremental
}

asio::awaitable<void> append_in_order(Database db, int task, int count, std::shared_ptr<std::vector<int>> seen) {
  for (int i = 0; i < count; ++i) {
    // `seen` is touched only on the database thread.
    auto body = [seen, value = task * 1000 + i](Connection&) -> Result<void> {
      seen->push_back(value);
      return {};
    };
    auto ok = co_await db.call(std::move(body));
    if (!ok) throw std::runtime_error(ok.error().message());
  }
}

TEST_F(DatabaseTest, JobsFromManyCallersRunOneAfterAnotherInSendingOrder) {
  constexpr int kTasks = 16;
  constexpr int kEach = 50;
  auto seen = std::make_shared<std::vector<int>>();
  runtime::TaskSet tasks(runtime_->executor());
  for (int t = 0; t < kTasks; ++t) tasks.spawn(append_in_order(*db_, t, kEach, seen));
  ASSERT_TRUE(run(tasks.drain(Clock::now() + 30s)));
  EXPECT_EQ(tasks.failed(), 0u);
  // Read on the database thread, after every job above.
  // The reading job holds no copy of its own: a job may still be freeing its
  // closure when its reply arrives.
  auto order = run(db_->call([raw = seen.get()](Connection&) -> Result<std::vector<int>> { return *raw; }));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(seen.use_count(), 1);  // every job freed its copy once
  ASSERT_EQ(order->size(), static_cast<std::size_t>(kTasks * kEach));
  std::vector<int> next(kTasks, 0);
  for (int v : *order) EXPECT_EQ(v % 1000, next[v / 1000]++);
}

asio::awaitable<bool> resumes_on(Database db, asio::strand<asio::any_io_executor> strand, int n) {
  auto body = [n](Connection& c) { return c.execute("INSERT INTO log VALUES(?1)", n); };
  auto ok = co_await db.call(std::move(body));
  co_return ok.has_value() && strand.running_in_this_thread();
}

TEST_F(DatabaseTest, RepliesOfOneBatchResumeEachCallerOnItsOwnExecutor) {
  auto release = hold_thread();
  std::vector<asio::strand<asio::any_io_executor>> strands = {asio::make_strand(runtime_->executor()),
                                                              asio::make_strand(runtime_->executor())};
  std::vector<std::future<bool>> on_own;
  for (int i = 0; i < 8; ++i) {
    auto& strand = strands[i % 2];
    on_own.push_back(asio::co_spawn(strand, resumes_on(*db_, strand, i), asio::use_future));
  }
  // Each strand has started its callers, so all eight jobs wait behind the held one.
  for (auto& strand : strands) {
    asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
  }
  release.set_value();
  for (auto& answer : on_own) EXPECT_TRUE(answer.get());
  EXPECT_EQ(count_rows().value(), 8);
}

// How a job done in steps met others_waiting() with one job queued behind it:
// whether it was told to end its step, after how long and how much of its
// thread's processor time.
struct StepEnd {
  bool told = false;
  Clock::duration wall{};
  std::chrono::nanoseconds cpu{};
};

asio::awaitable<Result<StepEnd>> step_until_told(Database db) {
  co_return co_await db.call([](Connection& c) -> Result<StepEnd> {
    const auto wall = Clock::now();
    const auto cpu = testing::thread_cpu_time();
    while (!c.others_waiting()) {
      if (Clock::now() - wall > 10s) return StepEnd{};
    }
    return StepEnd{true, Clock::now() - wall, testing::thread_cpu_time() - cpu};
  });
}

asio::awaitable<Result<void>> empty_call(Database db) {
  co_return co_await db.call([](Connection&) -> Result<void> { return {}; });
}

asio::awaitable<Result<std::size_t>> insert_one(Database db) {
  co_return co_await db.call([](Connection& c) { return c.execute("INSERT INTO log VALUES(1)"); });
}

// Sends `body` on the handle and waits for its answer.
asio::awaitable<Result<void>> call_on(Database db, std::function<Result<void>(Connection&)> body) {
  co_return co_await db.call(std::move(body));
}

// Sends `body` on the handle without an answer to wait for: raw, or posted.
asio::awaitable<void> send_on(Database db, std::function<Result<void>(Connection&)> body, bool posted) {
  if (posted) {
    EXPECT_TRUE(db.post(std::move(body)));
  } else {
    EXPECT_TRUE(db.send([body = std::move(body)](Connection& connection) { (void)body(connection); }));
  }
  co_return;
}

// A step of `stepper` queued behind a job holding the thread, then an
// empty call of `waiting`: how the step was told to end.
Result<StepEnd> step_beside(const Database& db, const asio::any_io_executor& executor, Database stepper,
                            Database waiting) {
  std::promise<void> release;
  auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
  EXPECT_TRUE(db.send([released](Connection&) { released->wait(); }));
  auto strand = asio::make_strand(executor);
  auto step = asio::co_spawn(strand, step_until_told(std::move(stepper)), asio::use_future);
  // A job without an answer between them keeps the waiting one behind the
  // step: an urgent one would otherwise go first.
  asio::co_spawn(strand, send_on(db, [](Connection&) { return Result<void>(); }, false), asio::use_future);
  auto other = asio::co_spawn(strand, empty_call(std::move(waiting)), asio::use_future);
  // All are queued behind the held job, the step first.
  asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
  release.set_value();
  auto ended = step.get();
  EXPECT_TRUE(other.get().has_value());
  return ended;
}

TEST_F(DatabaseTest, AStepEndsSoonForAWaitingUrgentJobAndAfterItsTurnForAnyOther) {
  for (const bool urgent : {false, true}) {
    SCOPED_TRACE(urgent ? "urgent" : "ordinary");
    auto ended = step_beside(*db_, runtime_->executor(), *db_, urgent ? db_->urgent() : *db_);
    ASSERT_TRUE(ended.has_value()) << ended.error().message();
    ASSERT_TRUE(ended->told);
    if (urgent) {
      // Processor time, not wall time: a busy machine may hold the thread back.
      EXPECT_LT(ended->cpu, 4ms);
    } else {
      EXPECT_GE(ended->wall, 5ms);  // the step's turn
    }
  }
}

TEST_F(DatabaseTest, AnUrgentStepGivesWayToOrdinaryWorkOnlyAfterALongerTurn) {
  // Its caller waits for it; an urgent job waiting still ends it at once.
  for (const bool urgent : {false, true}) {
    SCOPED_TRACE(urgent ? "urgent waiting" : "ordinary waiting");
    auto ended = step_beside(*db_, runtime_->executor(), db_->urgent(), urgent ? db_->urgent() : *db_);
    ASSERT_TRUE(ended.has_value()) << ended.error().message();
    ASSERT_TRUE(ended->told);
    if (urgent) {
      EXPECT_LT(ended->cpu, 4ms);
    } else {
      EXPECT_GE(ended->wall, 20ms);
    }
  }
}

TEST_F(DatabaseTest, AStepEndsOnceTheAnswersHeldForTheCloseHaveWaitedTheirTurn) {
  // Nothing else waits; the write before the step waits for the batch's close.
  auto release = hold_thread();
  auto strand = asio::make_strand(runtime_->executor());
  auto write = asio::co_spawn(strand, insert_one(*db_), asio::use_future);
  auto step = asio::co_spawn(strand, step_until_told(*db_), asio::use_future);
  asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
  release.set_value();
  auto ended = step.get();
  ASSERT_TRUE(ended.has_value()) << ended.error().message();
  EXPECT_TRUE(ended->told);
  EXPECT_TRUE(write.get().has_value());
}

TEST_F(DatabaseTest, AnUrgentWritesAnswerWaitsForNoOrdinaryJobBehindIt) {
  auto release = hold_thread();
  auto strand = asio::make_strand(runtime_->executor());
  auto write = asio::co_spawn(strand, insert_one(db_->urgent()), asio::use_future);
  std::promise<void> go_on;
  auto behind = go_on.get_future().share();
  auto slow = asio::co_spawn(strand, db_->call([behind](Connection&) -> Result<void> {
    behind.wait();
    return {};
  }), asio::use_future);
  asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
  release.set_value();
  const bool answered = write.wait_for(10s) == std::future_status::ready;
  go_on.set_value();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(write.get().has_value());
  EXPECT_TRUE(slow.get().has_value());
  EXPECT_EQ(count_rows().value(), 1);
}

TEST_F(DatabaseTest, AnUrgentJobGoesAheadOfTheOrdinaryOnesWaitingButNotOfOneSentWithoutAnAnswer) {
  // What each queued job is and how long it runs; they are sent in this
  // order while the thread is held.
  enum class Sent { kCalled, kRaw, kPosted };
  struct Queued {
    std::string name;
    bool urgent;
    Sent sent;
    std::chrono::milliseconds runs;
  };
  struct Case {
    const char* name;
    std::vector<Queued> queued;
    std::vector<std::string> order;
  };
  const std::vector<Case> table = {
      {"an urgent call passes the ordinary ones",
       {{"a", false, Sent::kCalled, 0ms},
        {"b", false, Sent::kCalled, 0ms},
        {"u", true, Sent::kCalled, 0ms},
        {"c", false, Sent::kCalled, 0ms}},
       {"u", "a", "b", "c"}},
      {"a job sent without an answer is not passed",
       {{"a", false, Sent::kCalled, 0ms}, {"raw", false, Sent::kRaw, 0ms}, {"u", true, Sent::kCalled, 0ms}},
       {"a", "raw", "u"}},
      {"a posted job is not passed",
       {{"posted", false, Sent::kPosted, 0ms}, {"u", true, Sent::kCalled, 0ms}},
       {"posted", "u"}},
      {"ordinary jobs passed over wait for no more than a turn of urgent ones",
       {{"a", false, Sent::kCalled, 0ms},
        {"u1", true, Sent::kCalled, 10ms},
        {"u2", true, Sent::kCalled, 10ms},
        {"u3", true, Sent::kCalled, 10ms},
        {"u4", true, Sent::kCalled, 10ms},
        {"u5", true, Sent::kCalled, 10ms}},
       {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto order = std::make_shared<std::vector<std::string>>();  // written on the database thread only
    auto release = hold_thread();
    auto strand = asio::make_strand(runtime_->executor());
    std::vector<std::future<Result<void>>> answers;
    for (const Queued& q : c.queued) {
      std::function<Result<void>(Connection&)> body = [order, name = q.name, runs = q.runs](Connection&) {
        std::this_thread::sleep_for(runs);
        order->push_back(name);
        return Result<void>();
      };
      const Database handle = q.urgent ? db_->urgent() : *db_;
      if (q.sent != Sent::kCalled) {
        asio::co_spawn(strand, send_on(handle, std::move(body), q.sent == Sent::kPosted), asio::use_future).get();
        continue;
      }
      answers.push_back(asio::co_spawn(strand, call_on(handle, std::move(body)), asio::use_future));
    }
    // Every job is queued behind the held one.
    asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
    release.set_value();
    for (auto& answer : answers) EXPECT_TRUE(answer.get().has_value());
    ASSERT_TRUE(run(db_->call([](Connection&) -> Result<void> { return {}; })));
    if (!c.order.empty()) {
      EXPECT_EQ(*order, c.order);
      continue;
    }
    // Each urgent job runs 10 ms: after at most three of them, the ordinary one goes.
    const auto at = std::find(order->begin(), order->end(), "a") - order->begin();
    EXPECT_GE(at, 1);
    EXPECT_LE(at, 3);
  }
}

// Inserts a row; how many of `reads` had run when its answer came.
asio::awaitable<Result<int>> write_then_count(Database db, std::shared_ptr<std::atomic<int>> reads) {
  auto written = co_await db.call([](Connection& c) { return c.execute("INSERT INTO log VALUES(1)"); });
  if (!written) co_return std::unexpected(written.error());
  co_return reads->load();
}

TEST_F(DatabaseTest, AWritesAnswerDoesNotWaitForEveryJobQueuedBehindIt) {
  // Reads are answered at once and keep the batch busy; the write's answer
  // waits for its batch to close, which a stream of them must not put off.
  constexpr int kReads = 300;
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto release = hold_thread();
  auto strand = asio::make_strand(runtime_->executor());
  auto write = asio::co_spawn(strand, write_then_count(*db_, reads), asio::use_future);
  asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
  std::vector<std::future<Result<std::int64_t>>> answers;
  for (int i = 0; i < kReads; ++i) {
    answers.push_back(asio::co_spawn(strand, db_->call([reads](Connection& c) {
      std::this_thread::sleep_for(2ms);
      ++*reads;
      return c.query_row<std::int64_t>("SELECT COUNT(*) FROM log");
    }), asio::use_future));
  }
  // Every read is queued behind the held job, after the write.
  asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
  release.set_value();
  for (auto& answer : answers) EXPECT_TRUE(answer.get().has_value());
  auto seen = write.get();
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  // Held to the end of the stream, it would see every read; a few turns of
  // them are fine.
  EXPECT_LT(*seen, kReads / 2);
  EXPECT_EQ(count_rows().value(), 1);
}

TEST_F(DatabaseTest, TheChangeCountMovesBeforeTheAnswerOfAJobThatChangedRows) {
  const auto insert = [this](int n) {
    auto body = [n](Connection& c) { return c.execute("INSERT INTO log VALUES(?1)", n); };
    return run(db_->call(std::move(body)));
  };
  ASSERT_TRUE(insert(0));
  const std::uint64_t start = db_->change_count();
  ASSERT_TRUE(count_rows());
  EXPECT_EQ(db_->change_count(), start);  // a read changes nothing
  ASSERT_TRUE(insert(1));
  EXPECT_EQ(db_->change_count(), start + 1);
  // A job whose changes were rolled back still counts: a reader passes once more, never less.
  auto undone = run(db_->call([](Connection& c) -> Result<void> {
    auto tx = sqlite::Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    (void)c.execute("INSERT INTO log VALUES(2)");
    return fail("undone");
  }));
  ASSERT_FALSE(undone);
  EXPECT_EQ(count_rows().value(), 2);
  EXPECT_GT(db_->change_count(), start + 1);
  // A raw job nobody awaits publishes its changes too.
  const std::uint64_t before_raw = db_->change_count();
  ASSERT_TRUE(db_->send([](Connection& c) { (void)c.execute("INSERT INTO log VALUES(3)"); }));
  ASSERT_TRUE(count_rows());
  EXPECT_EQ(db_->change_count(), before_raw + 1);
  // A copy of the handle reads the same count.
  const Database copy = *db_;
  EXPECT_EQ(copy.change_count(), db_->change_count());
}

TEST_F(DatabaseTest, AWaitForAChangeEndsWithAChangedRowOrAtItsDeadline) {
  struct Case {
    const char* what;
    std::function<std::promise<void>()> before;  // runs before the wait starts; its promise is set after
    Clock::duration deadline;
    bool moved;
  };
  const auto insert = [this] {
    EXPECT_TRUE(db_->send([](Connection& c) { (void)c.execute("INSERT INTO log VALUES(1)"); }));
  };
  const std::vector<Case> cases = {
      {"a change already published", [&] { insert(); (void)count_rows(); return std::promise<void>(); }, 0s, true},
      {"a change queued behind a held job",
       [&] {
         auto release = hold_thread();
         insert();
         return release;
       },
       1min, true},
      {"only a read", [&] {
         auto release = hold_thread();
         EXPECT_TRUE(db_->send([](Connection& c) { (void)c.query_row<std::int64_t>("SELECT COUNT(*) FROM log"); }));
         return release;
       },
       200ms, false},
      {"nothing at all", [] { return std::promise<void>(); }, 100ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t seen = db_->change_count();
    const std::uint64_t waits = clock_->waits_begun();
    std::promise<void> release = c.before();
    auto waited = asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                                 db_->wait_for_change(seen, clock_->steady_now() + c.deadline), asio::use_future);
    release.set_value();  // lets a held job go; nobody waits on the others
    if (!c.moved) {
      // The deadline is a time of the database's clock: it comes when the test moves it there.
      clock_->await_waits(waits + 1);
      clock_->advance(std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline));
    }
    EXPECT_EQ(waited.get(), c.moved);
    EXPECT_EQ(db_->change_count() != seen, c.moved);
  }
}

// The deadline is a time of the connection's clock: only that clock ends the wait.
TEST_F(DatabaseTest, AWaitForAChangeEndsAtADeadlineOfTheConnectionsClock) {
  auto clock = std::make_shared<vurn::testing::TestClock>();
  auto opened = Database::open(dir_.path() / "timed", clock);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  Database db = std::move(*opened);
  auto waited = asio::co_spawn(asio::make_strand(runtime_->executor()),
                               db.wait_for_change(db.change_count(), clock->steady_now() + 1min), asio::use_future);
  clock->await_waits(1);
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout) << "ended before its clock reached the deadline";
  clock->advance(1min);
  EXPECT_FALSE(waited.get());
  auto closed = run(Database::shutdown(std::move(db)));
  EXPECT_TRUE(closed.has_value()) << closed.error().message();
}

TEST_F(DatabaseTest, BodyErrorIsTheAnswerAndTheThreadGoesOn) {
  auto failed = run(db_->call([](Connection& c) { return c.execute("INSERT INTO nowhere VALUES(1)"); }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "no such table: nowhere");
  EXPECT_EQ(count_rows().value(), 0);
}

TEST_F(DatabaseTest, TransactionLeftOpenIsRolledBackAndAnswersAnError) {
  auto left_open = run(db_->call([](Connection& c) -> Result<void> {
    if (auto ok = c.execute_batch("BEGIN DEFERRED; INSERT INTO log VALUES(1);"); !ok) return ok;
    return {};
  }));
  ASSERT_FALSE(left_open.has_value());
  EXPECT_EQ(left_open.error().message(), kTransactionLeftOpenText);
  auto next = run(db_->call([](Connection& c) -> Result<bool> { return c.in_transaction(); }));
  EXPECT_EQ(next.value(), false);
  EXPECT_EQ(count_rows().value(), 0);
}

TEST_F(DatabaseTest, BodyErrorWithItsTransactionOpenStaysTheAnswer) {
  auto failed = run(db_->call([](Connection& c) -> Result<void> {
    if (auto ok = c.execute_batch("BEGIN DEFERRED; INSERT INTO log VALUES(1);"); !ok) return ok;
    return fail("the body's own error");
  }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "the body's own error");
  EXPECT_EQ(run(db_->call([](Connection& c) -> Result<bool> { return c.in_transaction(); })).value(), false);
  EXPECT_EQ(count_rows().value(), 0);
}

TEST_F(DatabaseTest, DeletedRowsLeaveNoTraceInTheFile) {
  const std::string marker = "cleared-history-marker-7f3a";
  auto body = [marker](Connection& c) -> Result<void> {
    if (auto ok = c.execute_batch("CREATE TABLE history(text TEXT)"); !ok) return ok;
    for (int i = 0; i < 50; ++i) {
      if (auto ok = c.execute("INSERT INTO history VALUES(?1)", marker + std::to_string(i)); !ok) {
        return std::unexpected(ok.error());
      }
    }
    if (auto ok = c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !ok) return ok;
    if (auto ok = c.execute_batch("DELETE FROM history; PRAGMA wal_checkpoint(TRUNCATE);"); !ok) return ok;
    return {};
  };
  ASSERT_TRUE(run(db_->call(std::move(body))));
  for (const char* suffix : {"", "-wal"}) {
    const auto bytes = vurn::testing::read_file((dir_.path() / "data" / "vurn.sqlite").string() + suffix);
    EXPECT_EQ(bytes.find(marker), std::string::npos) << suffix;
  }
}

asio::awaitable<Result<void>> throwing_call(Database db) {
  co_return co_await db.call([](Connection& c) -> Result<void> {
    (void)c.execute_batch("BEGIN DEFERRED; INSERT INTO log VALUES(1);");
    throw std::logic_error("fault in a job body");
  });
}

asio::awaitable<Result<std::int64_t>> counting_call(Database db) {
  co_return co_await db.call([](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM log"); });
}

TEST_F(DatabaseTest, ThrowingJobEndsTheThreadAndFailsEveryQueuedAndLaterCall) {
  auto release = hold_thread();
  // One strand starts the callers in spawning order, so their jobs queue in that order.
  auto strand = asio::make_strand(runtime_->executor());
  auto thrower = asio::co_spawn(strand, throwing_call(*db_), asio::use_future);
  std::vector<std::future<Result<std::int64_t>>> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(asio::co_spawn(strand, counting_call(*db_), asio::use_future));
  auto queued_behind = asio::co_spawn(strand, []() -> asio::awaitable<void> { co_return; }, asio::use_future);
  queued_behind.get();
  release.set_value();

  auto thrown = thrower.get();
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().message(), "channel closed");
  for (auto& q : queued) {
    auto got = q.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "channel closed");
  }
  auto later = count_rows();
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message(), "数据库已停止");
  EXPECT_FALSE(db_->send([](Connection&) {}));

  // The thread is already gone: the shutdown ends without its time limit,
  // which never comes on the fixture's clock.
  auto closed =
      asio::co_spawn(asio::make_strand(runtime_->executor()), Database::shutdown(std::move(*db_)), asio::use_future);
  db_.reset();
  ASSERT_EQ(closed.wait_for(60s), std::future_status::ready) << "the shutdown waited for an ended thread";
  EXPECT_TRUE(closed.get().has_value());

  // What the faulty job left open was rolled back.
  auto reopened = Database::open(dir_.path() / "data");
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(run(counting_call(*reopened)).value(), 0);
  EXPECT_TRUE(run(Database::shutdown(std::move(*reopened))).has_value());
}

asio::awaitable<Result<void>> insert_row(Database db, int n) {
  co_return co_await db.call([n](Connection& c) -> Result<void> {
    auto ok = c.execute("INSERT INTO log VALUES(?1)", n);
    if (!ok) return std::unexpected(ok.error());
    return {};
  });
}

TEST_F(DatabaseTest, CancellingTheCallerDoesNotWithdrawTheJob) {
  auto release = hold_thread();
  runtime::TaskSet callers(runtime_->executor());
  callers.spawn([](Database db) -> asio::awaitable<void> { (void)co_await insert_row(db, 7); }(*db_));
  callers.abort_all();  // raised on the caller's strand after its job was sent
  EXPECT_TRUE(run(callers.drain(Clock::now() + 5s)));
  EXPECT_EQ(callers.failed(), 1u);  // the caller ended by the abort
  release.set_value();
  EXPECT_EQ(count_rows().value(), 1);  // and the job still ran
}

TEST_F(DatabaseTest, CheckpointIsAnsweredAfterEveryEarlierJob) {
  auto release = hold_thread();
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(db_->send([&done, i](Connection& c) {
      (void)c.execute("INSERT INTO log VALUES(?1)", i);
      done.fetch_add(1);
    }));
  }
  auto checkpoint =
      asio::co_spawn(boost::asio::make_strand(runtime_->executor()), db_->replay_checkpoint(), asio::use_future);
  EXPECT_EQ(checkpoint.wait_for(20ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(checkpoint.get().has_value());
  EXPECT_EQ(done.load(), 100);
  EXPECT_EQ(count_rows().value(), 100);
}

TEST_F(DatabaseTest, ShutdownRunsQueuedJobsFirst) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(db_->send([i](Connection& c) { (void)c.execute("INSERT INTO log VALUES(?1)", i); }));
  }
  ASSERT_TRUE(run(Database::shutdown(std::move(*db_))).has_value());
  db_.reset();
  auto file = Connection::open(dir_.path() / "data" / "vurn.sqlite");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->query_row<std::int64_t>("SELECT COUNT(*) FROM log").value(), 50);
}

TEST_F(DatabaseTest, ShutdownWhileAnotherCopyLivesFailsWithinItsBound) {
  Database other = *db_;
  const std::uint64_t waits = clock_->waits_begun();
  auto closing = asio::co_spawn(asio::make_strand(runtime_->executor()), Database::shutdown(std::move(*db_), 100ms),
                                asio::use_future);
  db_.reset();
  // Until the shutdown waits on the clock, or (wrongly) has ended without it.
  while (clock_->waits_begun() == waits && closing.wait_for(1ms) == std::future_status::timeout) {
  }
  clock_->advance(99ms);
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);  // not before its bound
  clock_->advance(1ms);
  ASSERT_EQ(closing.wait_for(60s), std::future_status::ready) << "the shutdown did not end at its bound";
  auto closed = closing.get();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "Database still has an owner; keep execution stopped");
  EXPECT_TRUE(run(insert_row(other, 1)).has_value());  // the other copy keeps working
  EXPECT_TRUE(run(Database::shutdown(std::move(other))).has_value());
}

TEST(DatabaseOpen, FailedStartupAnswersSqlitesTextAndLeavesNoHandle) {
  TempDir dir;
  {
    std::ofstream garbage(dir.path() / "vurn.sqlite");
    garbage << std::string(4096, 'x');
  }
  auto opened = Database::open(dir.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "file is not a database");
}

TEST(DatabaseOpen, ParentThatCannotBeCreatedFailsBeforeAnyThread) {
  TempDir dir;
  { std::ofstream file(dir.path() / "plain"); }
  auto opened = Database::open_at(dir.path() / "plain" / "sub" / "vurn.sqlite");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "Not a directory");
}

// Puts this process's threads named `name` at the lowest priority.
void run_last(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) vurn::testing::run_last(std::stoi(task.path().filename().string()));
  }
}

// A periodic timer: work that keeps a runtime busy until it goes.
asio::awaitable<void> keep_busy() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(50us);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The order of a console command on the data: open, call, shut down, then
// drop the runtime at once, while other work keeps its workers busy. For its
// shutdown the database thread runs at the lowest priority on the runtime's
// one processor, so that the shutdown's wait, once woken, runs first: the
// thread must be done with the runtime before it goes (AddressSanitizer
// sees a thread that still releases its claim on the runtime's work after
// it went). On a loaded processor a thread of the lowest priority may wait
// seconds for its turn, so the shutdown waits for the thread's end itself,
// with no bound of its own.
TEST(DatabaseOpen, ARuntimeDroppedRightAfterTheShutdownIsNoLongerInUse) {
  constexpr auto kUntilItEnds = std::chrono::hours(24);
  TempDir dir;
  const vurn::testing::OneProcessor pinned;
  for (int round = 0; round < 40; ++round) {
    auto started = runtime::Runtime::start(2);
    ASSERT_TRUE(started.has_value());
    auto runtime = std::move(*started);
    runtime->spawn(keep_busy());
    auto opened = Database::open(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    auto one = [](Connection& c) { return c.query_row<std::int64_t>("SELECT 1"); };
    EXPECT_EQ(runtime->block_on(opened->call(one)), Result<std::int64_t>(1)) << round;
    run_last("vurn-database");
    auto closed = runtime->block_on(Database::shutdown(std::move(*opened), kUntilItEnds));
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
    runtime.reset();
  }
}

// Sets the umask for one test and restores it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

using DatabaseFilesTest = runtime::testing::RuntimeTest;

TEST_F(DatabaseFilesTest, TheDataDirectoryAndTheDatabaseFilesAreOwnerOnly) {
  ScopedUmask wide(022);
  TempDir dir;
  const auto data = dir.path() / "new" / "data";
  auto opened = Database::open(data);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // A write makes SQLite create its -wal and -shm files.
  auto write = [](Connection& c) { return c.execute_batch("CREATE TABLE t(n INTEGER)"); };
  ASSERT_TRUE(run(opened->call(write)));
  EXPECT_EQ(vurn::testing::mode_of((dir.path() / "new").string()), 0700u);
  EXPECT_EQ(vurn::testing::mode_of(data.string()), 0700u);
  for (const char* name : {"vurn.sqlite", "vurn.sqlite-wal", "vurn.sqlite-shm"}) {
    EXPECT_EQ(vurn::testing::mode_of((data / name).string()), 0600u) << name;
  }
  ASSERT_TRUE(run(Database::shutdown(std::move(*opened))));

  // An existing file of a wider mode is corrected when it is opened again.
  for (const char* name : {"vurn.sqlite", "vurn.sqlite-wal", "vurn.sqlite-shm"}) {
    if (std::filesystem::exists(data / name)) ::chmod((data / name).c_str(), 0644);
  }
  auto reopened = Database::open(data);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_EQ(vurn::testing::mode_of((data / "vurn.sqlite").string()), 0600u);
  ASSERT_TRUE(run(Database::shutdown(std::move(*reopened))));
}

TEST_F(DatabaseFilesTest, ASymbolicLinkAsTheDatabaseFileIsRefused) {
  TempDir dir;
  auto elsewhere = Database::open(dir.path() / "elsewhere");
  ASSERT_TRUE(elsewhere.has_value());
  ASSERT_TRUE(run(Database::shutdown(std::move(*elsewhere))));
  std::filesystem::create_directory(dir.path() / "data");
  std::filesystem::create_symlink(dir.path() / "elsewhere" / "vurn.sqlite", dir.path() / "data" / "vurn.sqlite");
  auto opened = Database::open(dir.path() / "data");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "Too many levels of symbolic links");
}

struct Number {
  int value;
};

Result<Number> parse_number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail("expected a number at line 1 column 1");
  }
  return Number{std::stoi(std::string(text))};
}

TEST(QueryJsonRows, ReadsRowsInOrderAndFailsAsAWhole) {
  TempDir dir;
  auto conn = Connection::open(dir.path() / "x.sqlite");
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE r(k INTEGER, data TEXT); INSERT INTO r VALUES(2,'20'),(1,'10');"));

  auto none = query_json_rows(*conn, "SELECT data FROM r WHERE k>5", parse_number);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto rows = query_json_rows(*conn, "SELECT data FROM r ORDER BY k", parse_number);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].value, 10);
  EXPECT_EQ((*rows)[1].value, 20);

  ASSERT_TRUE(conn->execute("INSERT INTO r VALUES(3,'x')"));
  auto bad = query_json_rows(*conn, "SELECT data FROM r ORDER BY k", parse_number);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "expected a number at line 1 column 1");

  auto with_parameter = query_json_rows(*conn, "SELECT data FROM r WHERE k=?1", parse_number);
  ASSERT_FALSE(with_parameter.has_value());
  EXPECT_EQ(with_parameter.error().message(), "Wrong number of parameters passed to query. Got 0, needed 1");
}

TEST(Sha256Hex, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The memo of repeated reads: a kept answer is reused without a trip to the
// database thread while no row changed (and before its time), and only then.
TEST_F(DatabaseTest, AKeptAnswerIsReusedOnlyWhileNoRowChangedAndBeforeItsTime) {
  std::atomic<int> ran{0};
  const auto read = [&](std::string name, std::int64_t now, bool keep, std::optional<std::int64_t> until) {
    auto body = [&ran, keep, until](Connection& c) -> Result<Kept<std::int64_t>> {
      ++ran;
      auto n = c.query_row<std::int64_t>("SELECT COUNT(*) FROM log");
      if (!n) return std::unexpected(n.error());
      return Kept<std::int64_t>{*n, keep, until};
    };
    return run(db_->call_kept(std::move(name), now, std::move(body)));
  };
  const auto insert = [this] {
    return run(db_->call([](Connection& c) { return c.execute("INSERT INTO log VALUES(1)"); })).has_value();
  };

  EXPECT_EQ(read("count", 0, true, std::nullopt).value(), 0);
  EXPECT_EQ(read("count", 0, true, std::nullopt).value(), 0);
  EXPECT_EQ(ran.load(), 1);  // the second came from the memo
  ASSERT_TRUE(insert());
  EXPECT_EQ(read("count", 0, true, std::nullopt).value(), 1);  // a row changed: read again
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(read("other", 0, true, std::nullopt).value(), 1);  // each name keeps its own
  EXPECT_EQ(ran.load(), 3);

  // An answer kept until a time is reused before it, never at or after it.
  ASSERT_TRUE(insert());
  EXPECT_EQ(read("timed", 1000, true, 2000).value(), 2);
  EXPECT_EQ(read("timed", 1999, true, 2000).value(), 2);
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(read("timed", 2000, true, 5000).value(), 2);
  EXPECT_EQ(ran.load(), 5);

  // One that says it may not be kept is never reused.
  EXPECT_TRUE(read("once", 0, false, std::nullopt));
  EXPECT_TRUE(read("once", 0, false, std::nullopt));
  EXPECT_EQ(ran.load(), 7);

  // A read during which a row changed is not kept: it may have missed it.
  auto racing = [&ran](Connection& c) -> Result<Kept<std::int64_t>> {
    ++ran;
    auto n = c.query_row<std::int64_t>("SELECT COUNT(*) FROM log");
    if (!n) return std::unexpected(n.error());
    if (auto written = c.execute("INSERT INTO log VALUES(2)"); !written) return std::unexpected(written.error());
    return Kept<std::int64_t>{*n};
  };
  EXPECT_EQ(run(db_->call_kept("racing", 0, racing)).value(), 2);
  EXPECT_EQ(run(db_->call_kept("racing", 0, racing)).value(), 3);
  EXPECT_EQ(ran.load(), 9);

  // A failed read is not kept, and a copy of the handle shares the memo.
  auto failing = [&ran](Connection&) -> Result<Kept<std::int64_t>> {
    ++ran;
    return fail("no answer");
  };
  EXPECT_FALSE(run(db_->call_kept("failing", 0, failing)));
  EXPECT_FALSE(run(db_->call_kept("failing", 0, failing)));
  EXPECT_EQ(ran.load(), 11);
  EXPECT_EQ(read("count", 0, true, std::nullopt).value(), 4);
  const Database copy = *db_;
  auto from_copy = [&ran](Connection&) -> Result<Kept<std::int64_t>> {
    ++ran;
    return Kept<std::int64_t>{-1};
  };
  EXPECT_EQ(run(copy.call_kept("count", 0, from_copy)).value(), 4);
  EXPECT_EQ(ran.load(), 12);

  // A name keeps the answer of one subject: another subject's read runs and
  // takes its place.
  const auto of = [&](std::string subject) {
    auto body = [&ran, subject](Connection&) -> Result<Kept<std::string>> {
      ++ran;
      return Kept<std::string>{subject};
    };
    return run(db_->call_kept("subject", subject, 0, body)).value();
  };
  EXPECT_EQ(of("a"), "a");
  EXPECT_EQ(of("a"), "a");
  EXPECT_EQ(ran.load(), 13);
  EXPECT_EQ(of("b"), "b");
  EXPECT_EQ(of("a"), "a");
  EXPECT_EQ(ran.load(), 15);

  // A row another connection writes to the file is not in the service
  // connection's change count, but the kept answer is read again all the same.
  {
    auto other = Connection::open(dir_.path() / "data" / kDatabaseFileName);
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_TRUE(other->set_busy_timeout(std::chrono::seconds(5)));
    ASSERT_TRUE(other->execute("INSERT INTO log VALUES(5)"));
  }
  const std::uint64_t unmoved = db_->change_count();
  EXPECT_EQ(read("count", 0, true, std::nullopt).value(), 5);
  EXPECT_EQ(ran.load(), 16);
  EXPECT_EQ(db_->change_count(), unmoved);
}

}  // namespace
}  // namespace vurn::storage
