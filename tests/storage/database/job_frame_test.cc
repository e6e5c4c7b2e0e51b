#include "storage/database/job_frame.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fence_fixture.h"
#include "runtime/runtime_fixture.h"
#include "runtime/task_set.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/database/recovery/ledger.h"
#include "storage/database/recovery_database.h"

namespace vurn::storage {
namespace {

namespace asio = boost::asio;
using namespace replay_fence;
using sqlite::Connection;

std::string error_of(const Result<void>& r) { return r ? "<ok>" : r.error().message(); }

void break_lock(FenceSlot& slot) {
  try {
    auto held = slot.lock();
    throw std::runtime_error("fault while holding the slot");
  } catch (const std::runtime_error&) {
  }
}

Result<void> insert_jobs(Connection& c, int count) {
  auto tx = sqlite::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  for (int i = 0; i < count; ++i) {
    auto id = "job-" + std::to_string(c.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs").value_or(0));
    if (auto ok = c.execute("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES(?1,'s','queued',1,1,'{}')", id); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return tx->commit();
}

// Descriptors of this process still open on a removed file of `dir`.
int open_removed_files_in(const std::filesystem::path& dir) {
  const std::string prefix = std::filesystem::canonical(dir).string() + "/";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(prefix) && target.ends_with(" (deleted)")) ++count;
  }
  return count;
}

class JobFrameTest : public runtime::testing::RuntimeTest {
 protected:
  template <class Body>
  auto call(Body body) {
    return run(db_->call(std::move(body)));
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    open();  // the database's own schema provides the durable tables
  }
  void TearDown() override {
    close();
    RuntimeTest::TearDown();
  }
  void open() {
    auto opened = Database::open(files_.data_dir());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_.emplace(std::move(*opened));
  }
  void close() {
    if (!db_) return;
    EXPECT_TRUE(run(Database::shutdown(std::move(*db_))));
    db_.reset();
  }
  // What the console program does to a new data directory: install the
  // fence, then advance it while no file exists yet.
  void prepare_data_directory() {
    auto dir = files_.data_dir();
    auto prepared = call([dir](Connection& c) -> Result<void> {
      if (auto ok = install_replay_fence(c); !ok) return ok;
      ReplayFenceState fresh(dir);
      return advance_replay_fence(fresh, c);
    });
    ASSERT_TRUE(prepared) << prepared.error().message();
  }
  void start() {
    prepare_data_directory();
    auto started = run(db_->start_replay_fence(files_.data_dir()));
    ASSERT_TRUE(started) << started.error().message();
  }
  std::uint64_t file_revision() { return read_replay_fence(files_.data_dir()).value().value().revision; }
  std::uint64_t db_revision() {
    return call([](Connection& c) -> Result<std::uint64_t> { return revision_of(c); }).value();
  }

  FenceFiles files_;
  std::optional<Database> db_;
};

TEST_F(JobFrameTest, WithoutAnInstalledFenceJobsRunAndNothingIsWritten) {
  ASSERT_TRUE(call([](Connection& c) { return install_replay_fence(c); }));
  ASSERT_TRUE(call([](Connection& c) { return insert_jobs(c, 2); }));
  EXPECT_EQ(db_revision(), 2u);
  EXPECT_FALSE(files_.fence_exists());
}

TEST_F(JobFrameTest, StartWritesTheFileAndEveryDurableChangeAdvancesIt) {
  start();
  EXPECT_EQ(file_revision(), 0u);

  ASSERT_TRUE(call([](Connection& c) { return insert_jobs(c, 3); }));
  EXPECT_EQ(file_revision(), 3u);

  // A read-only job leaves the file alone: removed, it is not written again.
  std::filesystem::remove(files_.fence_path());
  EXPECT_EQ(db_revision(), 3u);
  EXPECT_FALSE(files_.fence_exists());

  // A body that fails and rolls back answers its own error; the advance
  // still runs and finds nothing to do.
  auto failed = call([](Connection& c) -> Result<void> {
    auto tx = sqlite::Transaction::begin(c);
    (void)c.execute("DELETE FROM jobs");
    return fail("body failed");
  });
  EXPECT_EQ(error_of(failed), "body failed");
  EXPECT_FALSE(files_.fence_exists());

  // The next job that moves the revision writes the removed file again.
  ASSERT_TRUE(
      call([](Connection& c) { return c.execute_batch("INSERT INTO meta VALUES('notification_cursor','1')"); }));
  EXPECT_EQ(file_revision(), 4u);
  EXPECT_TRUE(run(db_->replay_checkpoint()));
  EXPECT_EQ(file_revision(), 4u);
}

// Writers at once, in batches whose fence write is staged while the log is
// flushed: no answer leaves before the fence file covers its revision, and
// no temporary file of the fence stays behind.
TEST_F(JobFrameTest, ConcurrentWritersAreAnsweredOnlyOnceTheFenceCoversThem) {
  start();
  constexpr int kWriters = 6;
  constexpr int kWrites = 20;
  std::atomic<int> behind{0};
  std::atomic<int> failed{0};
  runtime::TaskSet writers(runtime_->executor());
  const auto dir = files_.data_dir();
  for (int w = 0; w < kWriters; ++w) {
    writers.spawn([](Database db, std::filesystem::path dir, std::atomic<int>& behind,
                     std::atomic<int>& failed) -> asio::awaitable<void> {
      for (int i = 0; i < kWrites; ++i) {
        auto body = [](Connection& c) -> Result<std::uint64_t> {
          if (auto ok = insert_jobs(c, 1); !ok) return std::unexpected(ok.error());
          return revision_of(c);
        };
        auto written = co_await db.call(std::move(body));
        if (!written) {
          ++failed;
          continue;
        }
        // Read while the next batches replace the file: never behind, and
        // never unreadable.
        auto file = read_replay_fence(dir);
        if (!file) ADD_FAILURE() << file.error().message();
        if (!file || !*file || (*file)->revision < *written) ++behind;
      }
    }(*db_, dir, behind, failed));
  }
  ASSERT_TRUE(run(writers.drain(std::chrono::steady_clock::now() + std::chrono::seconds(60))));
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(behind.load(), 0);
  EXPECT_EQ(file_revision(), db_revision());
  EXPECT_EQ(db_revision(), static_cast<std::uint64_t>(kWriters * kWrites));
  // The fence files the writes replaced are closed once answered, not kept.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (open_removed_files_in(dir / "control") > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(open_removed_files_in(dir / "control"), 0);
  // The spare files kept for the next writes go with the database thread.
  close();
  EXPECT_EQ(vurn::testing::temp_files_in(dir / "control"), 0);
  EXPECT_EQ(file_revision(), static_cast<std::uint64_t>(kWriters * kWrites));
}

TEST_F(JobFrameTest, AdvanceFailureReplacesTheAnswerAndRefusesEveryLaterJob) {
  start();
  ASSERT_TRUE(call([](Connection& c) { return insert_jobs(c, 2); }));
  auto rewound = call(
      [](Connection& c) { return c.execute_batch("UPDATE meta SET value='1' WHERE key='service_durable_revision'"); });
  EXPECT_EQ(error_of(rewound), "Recovery required: database revision moved backwards");
  EXPECT_EQ(file_revision(), 2u);

  std::atomic<int> ran{0};
  auto read = call([&ran](Connection& c) -> Result<void> {
    ++ran;
    auto one = c.query_row<std::int64_t>("SELECT 1");
    if (!one) return std::unexpected(one.error());
    return {};
  });
  EXPECT_EQ(error_of(read), kFenceUnavailableText);
  EXPECT_EQ(error_of(run(db_->replay_checkpoint())), kFenceUnavailableText);
  // A kept read is refused the same way.
  auto kept = [&ran](Connection&) -> Result<Kept<int>> {
    ++ran;
    return Kept<int>{1};
  };
  auto kept_read = run(db_->call_kept("kept", 0, kept));
  ASSERT_FALSE(kept_read);
  EXPECT_EQ(kept_read.error().message(), kFenceUnavailableText);
  ASSERT_TRUE(db_->post([&ran](Connection&) -> Result<void> {
    ++ran;
    return {};
  }));
  (void)run(db_->replay_checkpoint());  // the posted job has run by now
  EXPECT_EQ(ran.load(), 0);

  // A restart verifies again: refused while the database is behind the
  // file, accepted once it is not.
  close();
  open();
  EXPECT_EQ(error_of(run(db_->start_replay_fence(files_.data_dir()))),
            "Recovery required: database is older than its acknowledged replay fence");
  ASSERT_TRUE(call(
      [](Connection& c) { return c.execute_batch("UPDATE meta SET value='5' WHERE key='service_durable_revision'"); }));
  auto restarted = run(db_->start_replay_fence(files_.data_dir()));
  EXPECT_TRUE(restarted) << restarted.error().message();
  EXPECT_EQ(file_revision(), 5u);
}

TEST_F(JobFrameTest, BrokenSlotLockRefusesBeforeAndAfterTheBody) {
  start();
  // Broken while a body runs: its committed changes stay, its answer is lost.
  auto slot = db_->fence_slot();
  auto during = call([slot](Connection& c) -> Result<void> {
    break_lock(*slot);
    return insert_jobs(c, 1);
  });
  EXPECT_EQ(error_of(during), kFenceStateUnavailableText);
  std::atomic<int> ran{0};
  auto after = call([&ran](Connection&) -> Result<void> {
    ++ran;
    return {};
  });
  EXPECT_EQ(error_of(after), kFenceStateUnavailableText);
  EXPECT_EQ(ran.load(), 0);
  close();
  auto file = Connection::open(files_.data_dir() / "vurn.sqlite");
  EXPECT_EQ(file->query_row<std::int64_t>("SELECT COUNT(*) FROM jobs").value(), 1);
}

TEST_F(JobFrameTest, StartRefusalsLeaveTheSlotEmpty) {
  prepare_data_directory();
  auto dir = files_.data_dir();
  const char* older = "Recovery required: database is older than its acknowledged replay fence";
  files_.write_fence("1f8fad5b-d9cb-469f-a165-70867728950e", 0);
  EXPECT_EQ(error_of(run(db_->start_replay_fence(dir))), older);
  std::filesystem::remove(files_.fence_path());
  EXPECT_EQ(error_of(run(db_->start_replay_fence(dir))), "Recovery required: replay fence is missing");
  files_.write_fence(std::string(5000, '0'));
  auto large = run(db_->start_replay_fence(dir));
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().message(), "Recovery required: invalid replay fence");

  // Still empty: jobs run and nothing writes the file.
  std::filesystem::remove(files_.fence_path());
  ASSERT_TRUE(call([](Connection& c) { return insert_jobs(c, 1); }));
  EXPECT_FALSE(files_.fence_exists());
  EXPECT_FALSE(**db_->fence_slot()->lock());
}

TEST_F(JobFrameTest, AnOlderCopyOfTheDatabaseIsRefusedAtTheNextStart) {
  start();
  close();
  const auto file = files_.data_dir() / "vurn.sqlite";
  const auto copy = files_.data_dir() / "copy.sqlite";
  std::filesystem::copy_file(file, copy);
  open();
  ASSERT_TRUE(run(db_->start_replay_fence(files_.data_dir())));
  ASSERT_TRUE(call([](Connection& c) { return insert_jobs(c, 1); }));
  close();
  std::filesystem::rename(copy, file);
  open();
  EXPECT_EQ(error_of(run(db_->start_replay_fence(files_.data_dir()))),
            "Recovery required: database is older than its acknowledged replay fence");
}

TEST_F(JobFrameTest, OutOfSyncConfigurationRefusesEveryJobOfTheHandle) {
  start();
  auto store = ConfigStore::load((files_.data_dir() / "config").string(), {}, nullptr);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  db_->set_config_store(*store);
  ASSERT_TRUE(call([](Connection& c) { return insert_jobs(c, 1); }));
  (*store)->mark_out_of_sync();
  EXPECT_EQ(error_of(call([](Connection& c) { return insert_jobs(c, 1); })), kIndexStaleText);
  EXPECT_EQ(error_of(run(db_->replay_checkpoint())), kIndexStaleText);
  EXPECT_EQ(file_revision(), 1u);
}

// Queues `count` calls of `body` behind a job that holds the database
// thread, then lets it go: they run as one batch. Answers in sending order.
// Holds the database thread until released, so that the jobs sent
// meanwhile are taken as one batch.
class HeldThread {
 public:
  explicit HeldThread(const Database& db) {
    auto released = released_;
    EXPECT_TRUE(db.send([released](Connection&) { released->wait(); }));
  }
  void release() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_ptr<std::shared_future<void>> released_ =
      std::make_shared<std::shared_future<void>>(release_.get_future().share());
};

// A child row whose parent is missing is refused only when its transaction commits.
Result<void> create_deferred_reference(Connection& c) {
  return c.execute_batch(
      "CREATE TABLE parent(id TEXT PRIMARY KEY);"
      "CREATE TABLE child(parent TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
}

class JobBatchTest : public JobFrameTest {
 protected:
  template <class Body, class R = std::invoke_result_t<Body&, Connection&>>
  std::vector<R> as_one_batch(int count, Body body) {
    HeldThread held(*db_);
    std::vector<std::future<R>> answers;
    for (int i = 0; i < count; ++i) answers.push_back(send_in_order(db_->call(body)));
    sent();
    held.release();
    std::vector<R> out;
    for (auto& answer : answers) out.push_back(answer.get());
    return out;
  }
  // One strand starts the callers in order; sent() returns once each has
  // sent its job.
  template <class T>
  std::future<T> send_in_order(asio::awaitable<T> call) {
    if (!strand_) strand_.emplace(asio::make_strand(runtime_->executor()));
    return asio::co_spawn(*strand_, std::move(call), asio::use_future);
  }
  void sent() { send_in_order([]() -> asio::awaitable<void> { co_return; }()).get(); }

  std::optional<asio::strand<asio::any_io_executor>> strand_;
};

TEST_F(JobBatchTest, QueuedJobsRunAsOneBatchAndTheFenceAdvancesOnceAfterThem) {
  start();
  auto dir = files_.data_dir();
  // Each body inserts a row and sees the file as the previous advance left it.
  auto body = [dir](Connection& c) -> Result<std::uint64_t> {
    if (auto ok = insert_jobs(c, 1); !ok) return std::unexpected(ok.error());
    auto file = read_replay_fence(dir);
    if (!file || !*file) return fail("no fence file");
    return (*file)->revision;
  };
  auto seen = as_one_batch(10, body);
  for (const auto& revision : seen) EXPECT_EQ(revision.value(), 0u);
  EXPECT_EQ(file_revision(), 10u);
}

// What the writers saw that the fence did not cover: a failed job, a
// failed read of the file, or a file behind an answered revision.
struct Uncovered {
  std::mutex lock;
  std::vector<std::string> seen;
  void add(std::string what) {
    std::lock_guard guard(lock);
    seen.push_back(std::move(what));
  }
};

asio::awaitable<void> write_and_check_cover(Database db, std::filesystem::path dir, int count,
                                            std::shared_ptr<Uncovered> uncovered) {
  for (int i = 0; i < count; ++i) {
    auto body = [](Connection& c) -> Result<std::uint64_t> {
      if (auto ok = insert_jobs(c, 1); !ok) return std::unexpected(ok.error());
      return revision_of(c);
    };
    auto revision = co_await db.call(std::move(body));
    auto file = read_replay_fence(dir);
    if (!revision) {
      uncovered->add("job: " + revision.error().message());
    } else if (!file) {
      uncovered->add("read: " + file.error().message());
    } else if (!*file) {
      uncovered->add("no file after revision " + std::to_string(*revision));
    } else if ((*file)->revision < *revision) {
      uncovered->add("file at " + std::to_string((*file)->revision) + " after revision " + std::to_string(*revision));
    }
  }
}

TEST_F(JobBatchTest, NoReplyLeavesBeforeTheFenceFileCoversIt) {
  start();
  auto uncovered = std::make_shared<Uncovered>();
  runtime::TaskSet writers(runtime_->executor());
  for (int w = 0; w < 8; ++w) writers.spawn(write_and_check_cover(*db_, files_.data_dir(), 25, uncovered));
  ASSERT_TRUE(run(writers.drain(std::chrono::steady_clock::now() + std::chrono::seconds(30))));
  EXPECT_EQ(writers.failed(), 0u);
  EXPECT_EQ(uncovered->seen, std::vector<std::string>());
  EXPECT_EQ(file_revision(), 200u);
}

TEST_F(JobBatchTest, AFailedAdvanceAnswersEveryJobOfItsBatch) {
  start();
  ASSERT_TRUE(call([](Connection& c) { return insert_jobs(c, 2); }));
  // The second job rewinds the counter below what the file acknowledges.
  auto step = std::make_shared<int>(0);
  auto body = [step](Connection& c) -> Result<void> {
    if (++*step == 2) return c.execute_batch("UPDATE meta SET value='0' WHERE key='service_durable_revision'");
    return insert_jobs(c, 1);
  };
  for (const auto& answer : as_one_batch(3, body)) {
    EXPECT_EQ(error_of(answer), "Recovery required: database revision moved backwards");
  }
  EXPECT_EQ(error_of(call([](Connection&) -> Result<void> { return {}; })), kFenceUnavailableText);
  EXPECT_EQ(file_revision(), 2u);
  close();
  auto file = Connection::open(files_.data_dir() / "vurn.sqlite");
  EXPECT_EQ(file->query_row<std::int64_t>("SELECT COUNT(*) FROM jobs").value(), 4);  // committed all the same
}

TEST_F(JobBatchTest, AFailedJobAnswersItsOwnErrorWhileTheOthersCommitBehindTheFence) {
  start();
  // The jobs of one batch share a transaction; each failure stays its job's own.
  auto step = std::make_shared<int>(0);
  auto body = [step](Connection& c) -> Result<std::uint64_t> {
    const int n = ++*step;
    if (n == 2) {  // its own transaction, rolled back by its rule
      auto tx = sqlite::Transaction::begin(c);
      if (!tx) return std::unexpected(tx.error());
      if (auto ok = c.execute("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('refused','s','queued',1,1,'{}')"); !ok) {
        return std::unexpected(ok.error());
      }
      return fail("refused by its rule");
    }
    if (n == 4) {  // a failing statement after one that succeeded outside any transaction of its own
      for (int i = 0; i < 2; ++i) {
        if (auto ok = c.execute("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('partial','s','queued',1,1,'{}')"); !ok) {
          return std::unexpected(ok.error());
        }
      }
    }
    if (auto ok = insert_jobs(c, 1); !ok) return std::unexpected(ok.error());
    return revision_of(c);
  };
  auto answers = as_one_batch(6, body);
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[1].error().message(), "refused by its rule");
  EXPECT_EQ(answers[3].error().message(), "UNIQUE constraint failed: jobs.id");
  const std::uint64_t covered = file_revision();
  for (int i : {0, 2, 4, 5}) {
    ASSERT_TRUE(answers[i].has_value()) << i << ": " << answers[i].error().message();
    EXPECT_LE(*answers[i], covered) << i;
  }
  EXPECT_EQ(covered, db_revision());
  auto rows = call([](Connection& c) {
    return c.query_row<std::string>("SELECT group_concat(id,' ') FROM (SELECT id FROM jobs ORDER BY id)");
  });
  // What the failing statement's job did before it stays, as it would alone.
  EXPECT_EQ(rows.value(), "job-0 job-1 job-3 job-4 partial");
}

TEST_F(JobBatchTest, AFailedBatchCommitAnswersEveryJobOfItAndKeepsNothingOfThem) {
  start();
  ASSERT_TRUE(call(create_deferred_reference));
  const std::uint64_t before = db_revision();
  auto step = std::make_shared<int>(0);
  auto body = [step](Connection& c) -> Result<void> {
    // The dangling reference is only refused when the shared transaction commits.
    if (++*step == 2) return c.execute_batch("INSERT INTO child VALUES('missing')");
    return insert_jobs(c, 1);
  };
  for (const auto& answer : as_one_batch(3, body)) EXPECT_EQ(error_of(answer), "FOREIGN KEY constraint failed");
  EXPECT_EQ(db_revision(), before);
  EXPECT_EQ(file_revision(), before);
  EXPECT_EQ(call([](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs"); }).value(), 0);
  // Nothing is lost for good: the next job commits.
  EXPECT_TRUE(call([](Connection& c) { return insert_jobs(c, 1); }));
  EXPECT_EQ(file_revision(), before + 1);
}

TEST_F(JobBatchTest, JobsThatManageTheirTransactionsCommitOnTheirOwn) {
  start();
  const auto path = files_.data_dir() / "vurn.sqlite";
  auto step = std::make_shared<int>(0);
  // Rows another connection sees when the job's own transaction begins.
  auto body = [step, path](Connection& c) -> Result<std::int64_t> {
    const int n = ++*step;
    if (n == 3) {  // a commit that must be final (files follow it)
      auto tx = sqlite::Transaction::begin_final(c);
      if (!tx) return std::unexpected(tx.error());
      auto other = Connection::open(path, 0x1);  // read-only
      if (!other) return std::unexpected(other.error());
      auto seen = other->query_row<std::int64_t>("SELECT COUNT(*) FROM jobs");
      if (auto ok = c.execute("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('final','s','queued',1,1,'{}')"); !ok) {
        return std::unexpected(ok.error());
      }
      if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
      return seen;
    }
    if (n == 5) {  // its own BEGIN and COMMIT
      if (auto ok = c.execute_batch("BEGIN IMMEDIATE; INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('own','s','queued',1,1,'{}'); COMMIT");
          !ok) {
        return std::unexpected(ok.error());
      }
      if (c.in_transaction()) return fail("left open");
      return -1;
    }
    if (auto ok = insert_jobs(c, 1); !ok) return std::unexpected(ok.error());
    return -1;
  };
  auto answers = as_one_batch(6, body);
  for (const auto& answer : answers) ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(*answers[2], 2);  // the two jobs before it were committed first
  EXPECT_EQ(call([](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs"); }).value(), 6);
  EXPECT_EQ(file_revision(), db_revision());
}

TEST_F(JobBatchTest, BodiesCommitWithoutTheirOwnFlushWhereTheBatchFlushes) {
  auto mode = call([](Connection& c) { return c.query_row<std::int64_t>("PRAGMA synchronous"); });
  EXPECT_EQ(mode.value(), 1);  // NORMAL: the batch's one flush follows
  close();
  // Outside the database thread's batches, every commit flushes itself.
  auto direct = open_service_database(StartupContext{files_.data_dir() / "vurn.sqlite", true, {}, {}});
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->query_row<std::int64_t>("PRAGMA synchronous").value(), 2);  // FULL
}

template <class T>
bool answered(std::future<T>& answer, std::chrono::seconds within = std::chrono::seconds(0)) {
  return answer.wait_for(within) == std::future_status::ready;
}

// Jobs of one batch that change nothing are answered as soon as they ran,
// with what the jobs before them committed, while the batch still runs; a
// job that wrote, and the stop checkpoint, wait for its close.
TEST_F(JobBatchTest, AReadIsAnsweredBeforeItsBatchClosesAndAWriteOnlyAfter) {
  start();
  const auto path = files_.data_dir() / "vurn.sqlite";
  std::promise<void> finish;
  auto finished = std::make_shared<std::shared_future<void>>(finish.get_future().share());
  HeldThread held(*db_);
  auto write = send_in_order(db_->call([](Connection& c) { return insert_jobs(c, 1); }));
  auto read = send_in_order(
      db_->call([](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs"); }));
  auto checkpoint = send_in_order(db_->replay_checkpoint());
  auto schema = send_in_order(db_->call([](Connection& c) { return c.execute_batch("CREATE TABLE extra(x)"); }));
  auto rest = send_in_order(db_->call([finished](Connection&) -> Result<void> {
    finished->wait();  // the batch goes on until the test has looked
    return {};
  }));
  sent();
  held.release();
  ASSERT_TRUE(answered(read, std::chrono::seconds(30)));
  EXPECT_EQ(read.get().value(), 1);
  // What it read was committed before it was answered.
  auto other = Connection::open(path, 0x1);  // read-only
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->query_row<std::int64_t>("SELECT COUNT(*) FROM jobs").value(), 1);
  EXPECT_FALSE(answered(write));
  EXPECT_FALSE(answered(checkpoint));
  EXPECT_FALSE(answered(schema));
  finish.set_value();
  EXPECT_TRUE(write.get());
  EXPECT_TRUE(checkpoint.get());
  EXPECT_TRUE(schema.get());
  EXPECT_TRUE(rest.get());
  EXPECT_EQ(file_revision(), db_revision());
}

// A read after a write whose commit fails never answers what it read of it.
TEST_F(JobBatchTest, AReadAfterAWriteWhoseCommitFailsAnswersTheLoss) {
  start();
  ASSERT_TRUE(call(create_deferred_reference));
  HeldThread held(*db_);
  auto write = send_in_order(db_->call([](Connection& c) { return c.execute_batch("INSERT INTO child VALUES('x')"); }));
  auto read = send_in_order(
      db_->call([](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM child"); }));
  sent();
  held.release();
  EXPECT_EQ(error_of(write.get()), "FOREIGN KEY constraint failed");
  auto seen = read.get();
  ASSERT_FALSE(seen.has_value()) << *seen;
  EXPECT_EQ(seen.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(call([](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM child"); }).value(), 0);
}

TEST_F(JobFrameTest, UnansweredBodiesAdvanceTheFenceToo) {
  start();
  ASSERT_TRUE(db_->post([](Connection& c) { return insert_jobs(c, 2); }));
  ASSERT_TRUE(db_->post([](Connection& c) -> Result<void> {
    return c.execute_batch("BEGIN; INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES('open','s','queued',1,1,'{}')");  // rolled back
  }));
  ASSERT_TRUE(run(db_->replay_checkpoint()));
  EXPECT_EQ(file_revision(), 2u);
}

// The frame on a bare connection, for what the handle cannot set up here.
class FrameContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(files_.data_dir() / "vurn.sqlite");
    ASSERT_TRUE(opened.has_value());
    c_.emplace(std::move(*opened));
    ASSERT_TRUE(c_->execute_batch(kFenceSchema));
    context_.fence_slot = std::make_shared<FenceSlot>();
  }
  Result<void> run_body() {
    auto body = [this](Connection&) -> Result<void> {
      ++ran_;
      return {};
    };
    return run_in_job_frame<void>(*c_, context_, body);
  }

  FenceFiles files_;
  std::optional<Connection> c_;
  JobContext context_;
  int ran_ = 0;
};

TEST_F(FrameContextTest, StaleIndexRefusesEveryJobBeforeTheFence) {
  auto store = ConfigStore::load((files_.data_dir() / "config").string(), {}, nullptr);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  context_.config_store = *store;
  EXPECT_TRUE(run_body());
  EXPECT_EQ(ran_, 1);

  (*store)->mark_out_of_sync();
  EXPECT_EQ(error_of(run_body()), kIndexStaleText);
  // Even with the fence failed and its lock broken, the stale-index text wins.
  auto fence = std::make_shared<ReplayFenceState>(files_.data_dir());
  fence->failed.store(true);
  **context_.fence_slot->lock() = fence;
  break_lock(*context_.fence_slot);
  EXPECT_EQ(error_of(run_body()), kIndexStaleText);
  auto body = [this](Connection&) -> Result<void> {
    ++ran_;
    return {};
  };
  run_unanswered_in_job_frame(*c_, context_, body);
  EXPECT_EQ(ran_, 1);

  context_.config_store.reset();
  EXPECT_EQ(error_of(run_body()), kFenceStateUnavailableText);
  EXPECT_EQ(ran_, 1);
}

TEST_F(FrameContextTest, FailedFenceRefusesBeforeTheBody) {
  auto fence = std::make_shared<ReplayFenceState>(files_.data_dir());
  **context_.fence_slot->lock() = fence;
  fence->failed.store(true);
  EXPECT_EQ(error_of(run_body()), kFenceUnavailableText);
  EXPECT_EQ(ran_, 0);
}

// The offline preparation's jobs run in the same frame: installed and
// advanced, the fence names the database; a ledger read of a database that
// fails its checks answers their text and the frame goes on.
TEST_F(JobFrameTest, OfflinePreparationJobsInstallAndAdvanceTheFenceAndReadTheLedger) {
  auto installed = run(recovery::install_fence_job(*db_));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_FALSE(files_.fence_exists());
  auto fresh = std::make_shared<ReplayFenceState>(files_.data_dir());
  ASSERT_TRUE(run(recovery::advance_fence_job(*db_, fresh)));
  EXPECT_EQ(read_replay_fence(files_.data_dir()).value().value(), *installed);
  auto started = run(db_->start_replay_fence(files_.data_dir()));
  ASSERT_TRUE(started) << started.error().message();

  ASSERT_TRUE(call([](Connection& c) { return c.execute_batch("INSERT INTO meta VALUES('notification_cursor','7')"); }));
  auto ledger = run(recovery::read_recovery_ledger_job(*db_));
  ASSERT_TRUE(ledger) << ledger.error().message();
  EXPECT_EQ(ledger->at("meta").count("notification_cursor"), 1u);

  ASSERT_TRUE(call([](Connection& c) { return c.execute_batch("UPDATE meta SET value='99' WHERE key='schema_version'"); }));
  const std::uint64_t revision = file_revision();
  auto broken = run(recovery::read_recovery_ledger_job(*db_));
  EXPECT_EQ(broken ? "<ok>" : broken.error().message(), kSchemaUnsupportedText);
  EXPECT_EQ(file_revision(), revision);
  EXPECT_EQ(db_revision(), revision);
  ASSERT_TRUE(call([](Connection& c) { return insert_jobs(c, 1); }));
  EXPECT_EQ(file_revision(), revision + 1);
}

}  // namespace
}  // namespace vurn::storage
