#include "storage/database/database.h"

#include "platform/files/owner_only_file.h"
#include "platform/clock/system_clock.h"
#include "platform/protection/random_uuid.h"
#include "platform/process/thread_heap.h"
#include "platform/process/thread_name.h"
#include "platform/ui_language.h"
#include "storage/database/job_batch.h"
#include "storage/database/replay_fence/replay_fence.h"
#include "storage/sqlite/transaction.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

namespace vurn::storage {

namespace {

using StartupReply = runtime::OneshotSender<Result<void>>;

// A caller awaiting its reply usually sends its next job within this; polling
// spares both threads a wake-up.
constexpr std::chrono::microseconds kPollBeforeParking{100};
// A batch that has commits to flush takes in what arrives within this of the
// last job; a flush costs far more.
constexpr std::chrono::microseconds kGatherQuiet{30};
// A batch asked for within this of the previous one is part of a burst.
constexpr std::chrono::milliseconds kBusyGap{2};
// An urgent caller answered at once (a read) sends its next call within
// this: a batch with commits to flush waits as long for it, so that the
// caller's calls do not each wait for a flush of other jobs' commits.
constexpr std::chrono::microseconds kUrgentGather{1000};
// A job done in steps ends its step for waiting work only once it has run
// this long: two such jobs taking turns would otherwise each do one row a
// step, and pay a step's commit and answer for every row.
constexpr std::chrono::milliseconds kStepTurn{6};
// A job whose answer waits for its batch's close waits no longer than this
// for the jobs after it, however busy the thread stays (a job done in
// steps, with others running between its steps, could keep a batch open
// for its whole length).
constexpr std::chrono::milliseconds kHeldTurn{10};
// A waiting urgent job (a reply someone is looking at) ends the step after
// this: its caller may send a number of reads one after another.
constexpr std::chrono::microseconds kUrgentTurn{500};
// An urgent job done in steps ends its step for ordinary work only after
// this: what runs between its steps is time its caller waits.
constexpr std::chrono::milliseconds kUrgentStepTurn{24};

// A writer waiting for the copy that lets the log start over gives way to
// an urgent job at once and to any other after this: a copy that commits
// do not overtake is short, and reads do not overtake it.
constexpr std::chrono::milliseconds kRestartTurn{25};

// Room made in the thread's heap before its first job: about twice what the
// delivery walk's memo holds of 100,000 stored jobs, so that filling it does
// not grow the heap a page at a time.
constexpr std::size_t kReservedHeap = 32 * 1024 * 1024;

// Answers a running job's others_waiting() and a waiting writer's
// restart_gives_way().
class StepTurns {
 public:
  StepTurns(runtime::ChannelReceiver<QueuedJob>& jobs, std::deque<QueuedJob>& received,
            const std::optional<JobBatch>& batch)
      : jobs_(jobs), received_(received), batch_(batch) {}

  void begin(bool urgent) {
    began_ = std::chrono::steady_clock::now();
    urgent_ = urgent;
  }

  bool others_waiting() {
    const auto ran = std::chrono::steady_clock::now() - began_;
    if (ran < kUrgentTurn) return false;
    // Answers held for the batch's close wait no longer than their turn.
    if (batch_ && batch_->held_for(kHeldTurn)) return true;
    take_queued();
    if (received_.empty()) return false;
    return ran >= (urgent_ ? kUrgentStepTurn : kStepTurn) || urgent_received();
  }

  // The next job to run: the oldest, or the first urgent one ahead of the
  // ordinary jobs before it. A job nobody awaits (one sent raw or posted)
  // is never overtaken: its sender may go on as if it had run. The jobs
  // passed over wait no longer than an urgent step's turn.
  QueuedJob take_next() {
    if (!received_.front().urgent) take_queued();
    auto next = received_.begin();
    if (!next->urgent) {
      const auto awaited = [](const QueuedJob& job) { return job.framed && job.framed->caller() != nullptr; };
      auto ahead = std::find_if(received_.begin(), received_.end(),
                                [&](const QueuedJob& job) { return job.urgent || !awaited(job); });
      const auto now = std::chrono::steady_clock::now();
      if (ahead != received_.end() && ahead->urgent && awaited(*ahead)) {
        if (!passed_over_since_) passed_over_since_ = now;
        if (now - *passed_over_since_ < kUrgentStepTurn) next = ahead;
      }
    }
    if (next == received_.begin()) passed_over_since_.reset();
    QueuedJob job = std::move(*next);
    received_.erase(next);
    return job;
  }

  // Whether a writer that has waited `waited` for the copy that lets the
  // log start over gives way to the jobs waiting.
  bool restart_gives_way(std::chrono::steady_clock::duration waited) {
    take_queued();
    if (received_.empty()) return false;
    return waited >= kRestartTurn || urgent_received();
  }

 private:
  // What is queued joins the jobs received, in order, so that it can be seen.
  void take_queued() {
    if (jobs_.size() == 0) return;
    for (auto& job : jobs_.try_recv_many(JobBatch::kMaxJobs)) received_.push_back(std::move(job));
  }
  bool urgent_received() const {
    return std::any_of(received_.begin(), received_.end(), [](const QueuedJob& job) { return job.urgent; });
  }

  runtime::ChannelReceiver<QueuedJob>& jobs_;
  std::deque<QueuedJob>& received_;
  const std::optional<JobBatch>& batch_;
  std::chrono::steady_clock::time_point began_;
  bool urgent_ = false;
  // Since when the oldest job received has been passed over for urgent ones.
  std::optional<std::chrono::steady_clock::time_point> passed_over_since_;
};

// The database thread: prepare the file, answer the opener, then run jobs
// until every handle is gone.
void database_thread_main(StartupReply startup_reply, runtime::ChannelReceiver<QueuedJob> jobs,
                          StartupContext context, std::shared_ptr<StopSignal> stop,
                          std::shared_ptr<ChangeCounter> change_count) {
  platform::set_current_thread_name("vurn-database");
  auto connection = open_service_database(context);
  if (!connection) {
    startup_reply.send(std::unexpected(connection.error()));
    platform::release_thread_crypto_state();
    stop->set();
    return;
  }
  startup_reply.send({});  // an opener that is gone is ignored
  // The ready queue's memo alone keeps megabytes of jobs after a start.
  platform::reserve_thread_heap(kReservedHeap);
  std::optional<JobBatch> batch;
  std::deque<QueuedJob> received;
  StepTurns turns(jobs, received, batch);
  connection->set_others_waiting([&turns] { return turns.others_waiting(); });
  try {
    batch.emplace(*connection, change_count.get(),
                  [&turns](std::chrono::steady_clock::duration waited) { return turns.restart_gives_way(waited); });
    // The thread polls before parking only after a batch that came while it
    // was busy: one that woke it from a long park is an idle caller's.
    std::chrono::nanoseconds poll{0};
    for (;;) {
      const auto asked = std::chrono::steady_clock::now();
      received = jobs.recv_many_blocking(JobBatch::kMaxJobs, poll);
      if (received.empty()) break;
      poll = std::chrono::steady_clock::now() - asked < kBusyGap ? kPollBeforeParking : std::chrono::nanoseconds{0};
      do {
        bool urgent_answered = false;
        while (!received.empty()) {
          if (batch->held_for(kHeldTurn)) batch->close();
          auto job = turns.take_next();
          const bool urgent = job.urgent;
          turns.begin(urgent);
          const std::size_t held = batch->held_answers();
          batch->run(std::move(job));
          const bool answer_held = batch->held_answers() > held;
          // An urgent job's held answer waits for no ordinary job behind it.
          if (urgent && answer_held && batch->flush_pending()) batch->close();
          urgent_answered = urgent && !answer_held;
        }
        // Callers answered a moment ago send again within microseconds:
        // they join the batch rather than wait for a flush of their own.
        if (batch->flush_pending()) {
          received = jobs.try_recv_many(JobBatch::kMaxJobs, urgent_answered ? kUrgentGather : kGatherQuiet);
        }
      } while (!received.empty());
      batch->close();
    }
  } catch (...) {
    // A fault escaped a job: the thread ends here, not the process. What the
    // job left open is rolled back before the connection closes. Later sends
    // fail from now on; then the jobs still queued, those received with the
    // faulty one and the held answers of its batch are dropped unanswered.
    connection->set_others_waiting(nullptr);
    sqlite::rollback_if_open(*connection);
    { auto closed = std::move(jobs); }
    received.clear();
  }
  batch.reset();
  connection->set_others_waiting(nullptr);
  connection->close();
  platform::release_thread_crypto_state();
  stop->set();
  // Leaving drops `jobs`: what is still queued is discarded unrun, and its
  // callers get "channel closed".
}

}  // namespace

Database::Database(runtime::ChannelSender<QueuedJob> jobs, std::shared_ptr<StopSignal> stop,
                   std::shared_ptr<ChangeCounter> change_count, const std::filesystem::path& file,
                   std::shared_ptr<const runtime::Clock> clock)
    : jobs_(std::move(jobs)),
      stop_(std::move(stop)),
      snapshot_cache_(std::make_shared<SnapshotCache>()),
      ready_queue_memo_(std::make_shared<ReadyQueueMemo>(snapshot_cache_->changes())),
      source_cache_(std::make_shared<SourceCache>()),
      read_memo_(std::make_shared<ReadMemo>(file)),
      fence_slot_(std::make_shared<FenceSlot>()),
      change_count_(std::move(change_count)),
      clock_(std::move(clock)) {}

Result<Database> Database::open(const std::filesystem::path& data_dir, std::shared_ptr<const runtime::Clock> clock) {
  // A new file is seeded with the default settings of the desktop's language.
  return open_at(data_dir / kDatabaseFileName, [] { return platform::ui_language_is_chinese(); }, std::move(clock));
}

Result<Database> Database::open_at(const std::filesystem::path& path, LanguageProbe language_probe,
                                  std::shared_ptr<const runtime::Clock> clock) {
  if (!clock) clock = platform::system_clock();
  if (path.has_parent_path()) {
    if (auto made = platform::create_owner_only_directories(path.parent_path()); !made) {
      return std::unexpected(made.error());
    }
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  StartupContext context{path, !ec && size > 0, std::move(language_probe), clock};

  auto [jobs, job_receiver] = runtime::channel<QueuedJob>();
  auto [startup_reply, startup_answer] = runtime::oneshot<Result<void>>();
  auto stop = std::make_shared<StopSignal>();
  auto change_count = std::make_shared<ChangeCounter>();
  try {
    stop->hold(std::thread(database_thread_main, std::move(startup_reply), std::move(job_receiver),
                           std::move(context), stop, change_count));
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  auto started = startup_answer.recv_blocking();
  if (!started) return fail("receiving on a closed channel");
  if (!*started) return std::unexpected(started->error());
  return Database(std::move(jobs), std::move(stop), std::move(change_count), path, std::move(clock));
}

boost::asio::awaitable<bool> Database::wait_for_change(std::uint64_t seen, runtime::Clock::SteadyTime deadline) const {
  using namespace boost::asio::experimental::awaitable_operators;
  if (change_count_->load() != seen) co_return true;
  auto counter = change_count_;
  auto clock = clock_;
  // Named locals: g++ 12 may destroy a temporary of a co_await expression twice.
  auto moved = counter->wait_past(seen);
  auto due = clock->wait_until(deadline);
  const auto first = co_await (std::move(moved) || std::move(due));
  co_return first.index() == 0;
}

bool Database::send(DbJob job) const {
  // A job that comes back was never run; dropping it here drops its reply.
  return !jobs_.send(QueuedJob{std::move(job), nullptr}).has_value();
}

bool Database::send_framed(std::unique_ptr<FramedJob> job) const {
  return !jobs_.send(QueuedJob{{}, std::move(job), urgent_}).has_value();
}

boost::asio::awaitable<Result<void>> Database::replay_checkpoint() const {
  // The frame does the work; the body itself changes nothing.
  auto empty_body = [](sqlite::Connection&) -> Result<void> { return {}; };
  co_return co_await call_framed(empty_body, true);
}

boost::asio::awaitable<Result<void>> Database::start_replay_fence(std::filesystem::path data_dir) const {
  auto start = [slot = fence_slot_, data_dir = std::move(data_dir)](sqlite::Connection& connection) {
    return replay_fence::start_replay_fence(connection, *slot, data_dir);
  };
  co_return co_await call(std::move(start));
}

boost::asio::awaitable<Result<void>> Database::shutdown(Database handle, std::chrono::milliseconds timeout) {
  auto stop = handle.stop_;
  auto clock = handle.clock_;
  { Database dropped = std::move(handle); }
  const auto deadline = clock->steady_now() + timeout;
  bool stopped = false;
  try {
    stopped = co_await stop->wait_until(deadline, std::move(clock));
  } catch (const boost::system::system_error&) {
    co_return fail("Cannot confirm database shutdown");  // the wait was cancelled
  }
  if (!stopped) co_return fail("Database still has an owner; keep execution stopped");
  // The thread is still inside set(), resuming this wait; the caller may
  // drop the runtime as soon as this returns.
  stop->join();
  co_return Result<void>();
}

}  // namespace vurn::storage
