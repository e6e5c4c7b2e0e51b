#pragma once
// Database: the handle of the service database. One thread, "vurn-database",
// owns the only SQLite connection and runs DbJobs strictly one after another,
// in the order they were sent; async code never touches SQLite. The thread
// takes every job already queued when it wakes as one batch: their bodies
// run in order, then one flush of the write-ahead log and one replay fence
// advance cover them all, and only then do their replies leave; a job that
// changed nothing is answered as soon as what it read is committed (see
// job_batch.h). Before it parks, the thread polls for new jobs for a moment.
// The handle is cheap to copy (a copy is one more sending side of the job
// channel); the channel closes when the last copy is gone, and the thread
// then runs what is still queued, closes the connection and ends.
//
//   auto db = Database::open(data_dir);               // blocks until the file is ready
//   Result<std::string> v = co_await db->call(
//       [key](sqlite::Connection& c) { return c.query_row<std::string>(
//           "SELECT value FROM meta WHERE key=?1", key); });
//   ...
//   co_await Database::shutdown(std::move(*db));      // the last holder
//
// Rules:
// - Copies may be used on any thread at once; one copy is a plain value (do
//   not change it, e.g. set_config_store, while another thread uses it).
// - call() may be used from any coroutine on any executor; the reply resumes
//   on the caller's executor. The job is sent when the call first runs; once
//   sent it is never withdrawn: cancelling the caller only drops the answer.
// - A body is a plain synchronous function of the connection. It runs on the
//   database thread and must never send another job or wait for one.
// - g++ 12 miscompiles a lambda temporary that captures anything with a
//   destructor (a string, a shared_ptr) inside a co_await expression: the
//   capture is destroyed twice. Name the body first, then move it in:
//     auto body = [id](sqlite::Connection& c) { ... };
//     auto r = co_await db.call(std::move(body));
// - A body that returns with a transaction open is rolled back and answers
//   kTransactionLeftOpenText (or its own error, when it returned one). An
//   exception escaping a body is a program fault: it ends the database
//   thread (the process goes on); that caller, the callers of its batch and
//   every caller still queued get "channel closed", every later call
//   "数据库已停止".

#include "domain/error.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/guarded.h"
#include "runtime/oneshot.h"
#include "storage/database/change_counter.h"
#include "storage/database/startup.h"
#include "storage/database/db_job.h"
#include "storage/database/job_frame.h"
#include "storage/database/read_memo.h"
#include "storage/database/ready_queue_memo.h"
#include "storage/database/snapshot_cache.h"
#include "storage/database/source_cache.h"
#include "storage/database/stop_signal.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <utility>

namespace vurn::storage {

inline constexpr const char* kDatabaseStoppedText = "数据库已停止";
inline constexpr const char* kDatabaseFileName = "vurn.sqlite";
inline constexpr std::chrono::milliseconds kShutdownTimeout{5000};


class Database {
 public:
  // Opens "vurn.sqlite" in the data directory (creating the directory).
  // Store steps read the time from `clock` (the system's when empty).
  [[nodiscard]] static Result<Database> open(const std::filesystem::path& data_dir,
                                             std::shared_ptr<const runtime::Clock> clock = nullptr);
  // Starts the database thread on `path` and blocks, without a time limit,
  // until it has prepared the file; its error text is returned unchanged.
  [[nodiscard]] static Result<Database> open_at(const std::filesystem::path& path, LanguageProbe language_probe = {},
                                                std::shared_ptr<const runtime::Clock> clock = nullptr);

  // Runs `body` (Result<T>(sqlite::Connection&)) on the database thread
  // inside the job frame and yields its result.
  // A body that changes nothing is answered once what it read is committed,
  // without waiting for the log's flush of the other jobs of its batch.
  template <class Body, class R = std::invoke_result_t<Body&, sqlite::Connection&>>
  [[nodiscard]] boost::asio::awaitable<R> call(Body body) const {
    return call_framed(std::move(body), false);
  }

  // A read that idle workers repeat: like call(), but answered from the last
  // answer kept under `name` while no connection has changed the file since
  // it was read (see ReadMemo), and only before its `until_ms`, without a
  // trip to the database thread.
  // `body` is Result<Kept<T>>(sqlite::Connection&); its answer may depend on
  // nothing but the rows and `now_ms`, and it is kept only when nothing
  // changed while it ran. A job the frame would refuse is sent, and refused,
  // as ever.
  template <class Body, class R = std::invoke_result_t<Body&, sqlite::Connection&>,
            class T = decltype(std::declval<typename R::value_type>().value)>
  [[nodiscard]] boost::asio::awaitable<Result<T>> call_kept(std::string name, std::int64_t now_ms, Body body) const {
    co_return co_await call_kept(std::move(name), std::string(), now_ms, std::move(body));
  }
  // As above, for a read of one `subject` (a job id, say): the answer kept
  // under `name` is reused only for the same subject, and an answer for
  // another subject takes its place.
  template <class Body, class R = std::invoke_result_t<Body&, sqlite::Connection&>,
            class T = decltype(std::declval<typename R::value_type>().value)>
  [[nodiscard]] boost::asio::awaitable<Result<T>> call_kept(std::string name, std::string subject, std::int64_t now_ms,
                                                            Body body) const {
    const std::uint64_t before = change_count();
    const bool admitted = job_frame_check(job_context()).has_value();
    if (admitted) {
      if (auto kept = read_memo_->find<T>(name, subject, before, now_ms)) co_return std::move(*kept);
    }
    const auto file_before = read_memo_->stamp();
    auto answer = co_await call(std::move(body));
    if (!answer) co_return std::unexpected(answer.error());
    if (answer->keep && file_before && change_count() == before && read_memo_->stamp() == file_before) {
      read_memo_->store(name, subject, before, *file_before, answer->until_ms, answer->value);
    }
    co_return std::move(answer->value);
  }

  // Runs `body` inside the job frame like call(), for background work that
  // nobody awaits: its result and the frame's errors are dropped. False when
  // the thread has ended (the body does not run).
  template <class Body>
  bool post(Body body) const {
    return send_framed(std::make_unique<UnansweredJob<Body>>(job_context(), std::move(body)));
  }

  // Answers once every job sent before it has run (and the frame's closing
  // steps after it have).
  [[nodiscard]] boost::asio::awaitable<Result<void>> replay_checkpoint() const;

  // The start-up fence job, sent once by the service core: verifies
  // "control/replay-fence.json" in `data_dir` against the database, installs
  // the fence triggers and the fence state, and lets the frame write the file.
  [[nodiscard]] boost::asio::awaitable<Result<void>> start_replay_fence(std::filesystem::path data_dir) const;

  // Consumes one handle and waits at most `timeout`, on the database's
  // clock, for the database thread to end; on success it has ended (it was
  // joined), so the caller's runtime may go at once. Fails while another
  // copy keeps it alive.
  [[nodiscard]] static boost::asio::awaitable<Result<void>> shutdown(
      Database handle, std::chrono::milliseconds timeout = kShutdownTimeout);

  // Copies taken after this carry the store; earlier copies do not.
  void set_config_store(std::shared_ptr<ConfigStore> store) { config_store_ = std::move(store); }
  const std::shared_ptr<ConfigStore>& config_store() const { return config_store_; }
  const std::shared_ptr<FenceSlot>& fence_slot() const { return fence_slot_; }
  // The clock of the connection, shared by every copy.
  const std::shared_ptr<const runtime::Clock>& clock() const { return clock_; }
  // The job counters of the snapshot, shared by every copy.
  SnapshotCache& snapshot_cache() const { return *snapshot_cache_; }
  // The ready queue as last read, for the database thread only.
  ReadyQueueMemo& ready_queue_memo() const { return *ready_queue_memo_; }
  // The token-carrying sources as last read, shared by every copy.
  const std::shared_ptr<SourceCache>& source_cache() const { return source_cache_; }
  // Whether the job frame would let a job run now: an answer kept in memory
  // is given only when the job that read it would have been admitted.
  bool frame_admits() const { return job_frame_check(job_context()).has_value(); }
  // Rows inserted, changed or deleted through the connection so far (rolled
  // back ones included), published by the database thread before the
  // answers of the jobs that changed them leave: a caller that reads the same
  // count before and after its own reads knows that no row changed between.
  std::uint64_t change_count() const { return change_count_->load(); }
  // True once change_count() differs from `seen` (at once when it already
  // does); false when the connection's clock reached `deadline` first. Rows
  // written by another connection to the file are not counted.
  boost::asio::awaitable<bool> wait_for_change(std::uint64_t seen, runtime::Clock::SteadyTime deadline) const;

  // Queues a raw job, outside the job frame, that nobody awaits; false when
  // the thread has ended (the job is dropped unrun).
  bool send(DbJob job) const;

  // A copy of the handle whose jobs are urgent: a job done in steps ends its
  // step soon once one of them waits. For reads a user waits on.
  Database urgent() const {
    Database copy = *this;
    copy.urgent_ = true;
    return copy;
  }

 private:
  Database(runtime::ChannelSender<QueuedJob> jobs, std::shared_ptr<StopSignal> stop,
           std::shared_ptr<ChangeCounter> change_count, const std::filesystem::path& file,
           std::shared_ptr<const runtime::Clock> clock);
  JobContext job_context() const { return JobContext{fence_slot_, config_store_}; }
  // call(); with `waits_for_close` the answer leaves only after its batch's
  // flush and advance, whatever the body did.
  template <class Body, class R = std::invoke_result_t<Body&, sqlite::Connection&>>
  boost::asio::awaitable<R> call_framed(Body body, bool waits_for_close) const {
    using T = typename R::value_type;
    auto [reply, answer] = runtime::oneshot<R>();
    auto caller = co_await boost::asio::this_coro::executor;
    auto job = std::make_unique<AnsweredJob<T, Body, runtime::OneshotSender<R>>>(
        job_context(), std::move(body), std::move(reply), caller, waits_for_close);
    if (!send_framed(std::move(job))) co_return fail(Error::stopped(kDatabaseStoppedText));
    auto got = co_await answer.recv();
    if (!got) co_return std::unexpected(got.error());  // dropped unanswered: "channel closed"
    co_return std::move(*got);
  }
  bool send_framed(std::unique_ptr<FramedJob> job) const;

  runtime::ChannelSender<QueuedJob> jobs_;
  std::shared_ptr<StopSignal> stop_;
  std::shared_ptr<SnapshotCache> snapshot_cache_;
  std::shared_ptr<ReadyQueueMemo> ready_queue_memo_;
  std::shared_ptr<SourceCache> source_cache_;
  std::shared_ptr<ReadMemo> read_memo_;
  std::shared_ptr<FenceSlot> fence_slot_;
  std::shared_ptr<ConfigStore> config_store_;
  bool urgent_ = false;
  std::shared_ptr<ChangeCounter> change_count_;
  std::shared_ptr<const runtime::Clock> clock_;
};

}  // namespace vurn::storage
