#include "storage/database/job_batch.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

#include "storage/database/discarded_result.h"
#include "storage/sqlite/engine.h"

namespace vurn::storage {

using sqlite::in_any_transaction;

namespace {
// The leave of a job that has nothing for the batch's closing steps to cover.
const Result<void> kNothingToCover;
}  // namespace

JobBatch::JobBatch(sqlite::Connection& connection, ChangeCounter* change_count,
                   LogCheckpointer::GiveWay give_way)
    : connection_(connection),
      change_count_(change_count),
      give_way_(std::move(give_way)),
      checkpointer_(connection),
      log_(connection, &checkpointer_) {
  held_.reserve(kMaxJobs);
  shared_jobs_.reserve(kMaxJobs);
}

JobBatch::~JobBatch() {
  if (!shared_open_) return;
  connection_.set_shared_transaction(nullptr);
  if (in_any_transaction(connection_)) discard_result("batch_rollback", connection_.execute_batch("ROLLBACK"));
}

void JobBatch::begin_shared() {
  // Unbegun, the jobs run each in autocommit, as alone.
  if (!connection_.execute_batch("BEGIN DEFERRED")) return;
  connection_.set_shared_transaction(this);
  shared_open_ = true;
}

Result<void> JobBatch::end() {
  if (!shared_open_) return {};
  connection_.set_shared_transaction(nullptr);
  shared_open_ = false;
  auto committed = connection_.execute_batch("COMMIT");
  if (!committed) {
    if (in_any_transaction(connection_)) discard_result("batch_rollback", connection_.execute_batch("ROLLBACK"));
    lose_shared(committed.error());
  }
  shared_jobs_.clear();
  return committed;
}

void JobBatch::lose_shared(const Error& error) {
  for (std::size_t index : shared_jobs_) {
    if (!held_[index].lost) held_[index].lost = error;
  }
  shared_jobs_.clear();
}

void JobBatch::let_log_restart(const QueuedJob& job) {
  // An urgent job runs at once, and the answers held for the batch's close
  // go first: the next batch waits for the copy instead.
  if (!job.urgent && held_.empty()) (void)checkpointer_.let_log_restart(give_way_);
}

bool JobBatch::flush_pending() const {
  if (held_.empty()) return false;
  if (log_.pending()) return true;
  return shared_open_ && sqlite::writing(connection_);
}

bool JobBatch::held_for(std::chrono::steady_clock::duration turn) const {
  return held_since_ && std::chrono::steady_clock::now() - *held_since_ >= turn;
}

void JobBatch::run(QueuedJob job) {
  if (!job.framed) {
    close();
    let_log_restart(job);
    job.raw(connection_);
    // Nobody awaits a raw job; the next batch's flush reports a lasting failure.
    discard_result("raw_job_log_flush", log_.flush());
    publish_changes();
    return;
  }
  const bool ends = job.framed->ends_batch();
  if (!shared_open_) {
    let_log_restart(job);
    begin_shared();
  }
  const std::size_t index = held_.size();
  held_.push_back(Held{std::move(job.framed), false, std::nullopt});
  if (shared_open_) shared_jobs_.push_back(index);
  const WriteMark before = write_mark();
  held_[index].ran = held_[index].job->run(connection_);
  if (shared_open_ && !in_any_transaction(connection_)) {
    // SQLite ended the shared transaction itself, rolling it back.
    connection_.set_shared_transaction(nullptr);
    shared_open_ = false;
    lose_shared(Error(kBatchRolledBackText));
  }
  if (held_[index].ran && !held_[index].job->waits_for_close() && wrote_nothing(before)) answer_read();
  if (!held_.empty() && !held_since_) held_since_ = std::chrono::steady_clock::now();
  if (ends || held_.size() >= kMaxJobs) close();
}

JobBatch::WriteMark JobBatch::write_mark() const {
  return WriteMark{sqlite::writing(connection_), sqlite::total_changes(connection_), checkpointer_.logged_commits()};
}

bool JobBatch::wrote_nothing(const WriteMark& before) const {
  const WriteMark after = write_mark();
  // A write lock taken by the job is a write even when it changed no row
  // (a schema change, say); rows changed and rolled back count too.
  return after.changes == before.changes && after.logged_commits == before.logged_commits &&
         (before.writing || !after.writing);
}

void JobBatch::answer_read() {
  // What the job read of the jobs before it is committed first; when that
  // commit fails, the job answers the loss with them at the close.
  if (shared_open_ && sqlite::writing(connection_) && !end()) return;
  Held& held = held_.back();
  if (held.lost) return;
  if (!shared_jobs_.empty() && shared_jobs_.back() == held_.size() - 1) shared_jobs_.pop_back();
  held.job->settle(kNothingToCover);
  publish_changes();
  auto job = std::move(held.job);
  held_.pop_back();
  job->deliver();
}

void JobBatch::close() {
  if (held_.empty()) {
    // Its jobs, if any, were answered already; what they read ends here.
    discard_result("batch_end", end());
    return;
  }
  // The fence's next content is read in the batch's transaction, which
  // holds what its commit makes durable, and written and flushed to a
  // temporary file on the stager's thread while this one commits and flushes
  // the log; the advance below puts it in place only once both succeeded.
  const FenceSlot* staged_slot = begin_fence_stage();
  auto committed = end();  // a failed commit is answered by the jobs it lost
  auto flushed = log_.flush();
  std::optional<replay_fence::StagedFence> staged = staged_slot ? stager_.finish() : std::nullopt;
  if (!committed) staged.reset();  // its revision was never committed
  // One closing step per fence slot; a batch nearly always has one.
  std::vector<std::pair<const FenceSlot*, Result<void>>> leaves;
  auto leave_of = [&](const JobContext& context) -> const Result<void>& {
    for (const auto& [slot, leave] : leaves) {
      if (slot == context.fence_slot.get()) return leave;
    }
    replay_fence::StagedFence* mine = staged && context.fence_slot.get() == staged_slot ? &*staged : nullptr;
    auto leave = flushed ? job_frame_leave(connection_, context, watermark_, mine)
                         : job_frame_leave_failed(context, flushed.error());
    return leaves.emplace_back(context.fence_slot.get(), std::move(leave)).second;
  };
  for (auto& held : held_) {
    if (held.ran) (void)leave_of(held.job->context());
  }
  for (auto& held : held_) {
    if (!held.ran) {
      held.job->settle(kNothingToCover);
    } else if (const auto& leave = leave_of(held.job->context()); !leave || !held.lost || held.job->body_failed()) {
      // A body that failed itself keeps its own error when the batch is lost.
      held.job->settle(leave);
    } else {
      held.job->settle(std::unexpected(*held.lost));
    }
  }
  deliver_held();
  // Answered: the file the fence write replaced can now be freed.
  if (auto fence = std::exchange(staged_fence_, nullptr)) stager_.retire(std::move(fence->replaced));
}

const FenceSlot* JobBatch::begin_fence_stage() {
  const std::shared_ptr<FenceSlot>* shared = nullptr;
  for (const auto& held : held_) {
    if (!held.ran) continue;
    const auto& slot = held.job->context().fence_slot;
    if (!slot) continue;
    if (shared && shared->get() != slot.get()) return nullptr;
    shared = &slot;
  }
  if (!shared) return nullptr;
  std::shared_ptr<replay_fence::ReplayFenceState> fence;
  {
    auto access = (*shared)->lock();
    if (!access) return nullptr;
    fence = **access;
  }
  if (!fence) return nullptr;
  auto content = replay_fence::fence_content_to_stage(*fence, connection_, watermark_);
  if (!content || !*content) return nullptr;
  staged_fence_ = fence;
  stager_.start(std::move(fence), std::move(**content));
  return shared->get();
}

void JobBatch::publish_changes() {
  if (!change_count_) return;
  const auto total = static_cast<std::uint64_t>(sqlite::total_changes(connection_));
  change_count_->publish(total);
}

void JobBatch::deliver_held() {
  publish_changes();
  // Callers on one executor get one post for all their answers; a lone
  // answer goes straight to its caller, whose reply posts it there.
  std::vector<std::pair<boost::asio::any_io_executor, std::vector<std::unique_ptr<FramedJob>>>> groups;
  for (auto& held : held_) {
    const auto* caller = held.job->caller();
    if (!caller) {
      held.job->deliver();
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *caller; });
    if (group == groups.end()) group = groups.emplace(groups.end(), *caller, std::vector<std::unique_ptr<FramedJob>>());
    group->second.push_back(std::move(held.job));
  }
  held_.clear();
  held_since_.reset();
  for (auto& [executor, jobs] : groups) {
    if (jobs.size() == 1) {
      jobs.front()->deliver();
      continue;
    }
    // Unrun (its executor stopped), the jobs are dropped and their callers get "channel closed".
    boost::asio::post(executor, [jobs = std::move(jobs)] {
      for (const auto& job : jobs) job->deliver();
    });
  }
}

}  // namespace vurn::storage
