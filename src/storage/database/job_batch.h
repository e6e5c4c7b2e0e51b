#pragma once
// JobBatch: the jobs the database thread runs between two closing steps.
// A framed job runs at once and holds its answer; close() flushes the
// write-ahead log once, advances each jobs' replay fence once (the batch's
// step 4 of the frame) and only then answers every held job, with one post
// to each executor that several of its callers share. A job whose body
// changed nothing (a read) holds no answer: once the shared transaction with
// what it read of the jobs before it is committed, it is answered at once,
// without waiting for the log's flush of its batch (FramedJob::
// waits_for_close keeps a job for the close all the same). When the flush
// or an advance fails, every job of the batch whose body ran answers that
// failure; their changes stay committed and the frame refuses later jobs.
//
// The framed jobs of a batch share one transaction (connection.h), which
// close() commits before the flush: a Transaction a body begins is a
// savepoint of it, so a failing body rolls back to its savepoint and answers
// its own error while the other jobs' changes stay, and what a body does
// outside a Transaction of its own stays as it would have alone. A body
// whose commit must be final before it goes on (Transaction::begin_final)
// ends the shared transaction and runs on in autocommit; the jobs after it
// share a new one. When the shared commit fails, or SQLite rolls the shared
// transaction back (a full disk, an I/O error), nothing of its jobs stays
// and each whose body ran answers that failure; a body that failed itself
// answers its own error. A raw job runs alone,
// outside any shared transaction. The log is copied back into the database
// file off this thread (log_checkpointer.h); before a job's transaction
// the batch lets a long log start over.
// Database thread only; must not outlive the connection.
//
//   JobBatch batch(connection);
//   for (auto& job : received) batch.run(std::move(job));
//   batch.close();

#include "storage/database/change_counter.h"
#include "storage/database/db_job.h"
#include "storage/database/job_frame.h"
#include "storage/database/fence_stager.h"
#include "storage/database/log_checkpointer.h"
#include "storage/database/log_flush.h"
#include "storage/database/replay_fence/replay_fence.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vurn::storage {

inline constexpr const char* kBatchRolledBackText =
    "Database batch was rolled back; none of its changes were saved";

class JobBatch final : private sqlite::SharedTransaction {
 public:
  // A batch closes after this many framed jobs.
  static constexpr std::size_t kMaxJobs = 256;

  // `change_count`, when given, follows the connection's total of changed
  // rows; it is brought up to date before any answer leaves.
  // Before a transaction that could start the log over, a job that is not
  // urgent waits for the copy that lets it (log_checkpointer.h) until
  // `give_way`, when given, answers true.
  explicit JobBatch(sqlite::Connection& connection, ChangeCounter* change_count = nullptr,
                    LogCheckpointer::GiveWay give_way = {});
  JobBatch(const JobBatch&) = delete;
  JobBatch& operator=(const JobBatch&) = delete;
  // Rolls back a shared transaction still open (after a fault).
  ~JobBatch() override;

  // Runs a received job: a framed one joins the batch (closing it when the
  // job ends batches or the bound is reached); a raw one runs alone, after
  // the batch before it has closed, and its commits are flushed after it.
  void run(QueuedJob job);
  void close();
  // Held jobs whose changes still wait for the commit or the flush.
  bool flush_pending() const;
  // Whether a job has waited for this batch's close for `turn` or longer.
  bool held_for(std::chrono::steady_clock::duration turn) const;
  // How many jobs wait for this batch's close to be answered.
  std::size_t held_answers() const { return held_.size(); }

 private:
  // Commits the shared transaction (sqlite::SharedTransaction).
  [[nodiscard]] Result<void> end() override;
  void begin_shared();
  // Lets the log start over before a job's transaction where it is due.
  void let_log_restart(const QueuedJob& job);
  // Every job of the shared transaction whose changes are gone answers `error`.
  void lose_shared(const Error& error);
  void deliver_held();
  void publish_changes();
  // What the connection had written when a job began.
  struct WriteMark {
    bool writing;
    std::int64_t changes;
    std::uint64_t logged_commits;
  };
  WriteMark write_mark() const;
  // The job that ran last changed nothing since `before`.
  bool wrote_nothing(const WriteMark& before) const;
  // Answers the job that ran last, whose body changed nothing.
  void answer_read();
  // Stages the fence's next write for the one fence slot that every job of
  // the batch that ran shares; that slot, or null when nothing was staged.
  const FenceSlot* begin_fence_stage();

  struct Held {
    std::unique_ptr<FramedJob> job;
    bool ran;
    std::optional<Error> lost;
  };

  sqlite::Connection& connection_;
  ChangeCounter* change_count_;
  LogCheckpointer::GiveWay give_way_;
  LogCheckpointer checkpointer_;  // before log_, which reads its count of logged commits
  LogFlush log_;
  replay_fence::WatermarkQueries watermark_;
  FenceStager stager_;
  // The fence whose write this batch staged, until its answers went.
  std::shared_ptr<replay_fence::ReplayFenceState> staged_fence_;
  std::vector<Held> held_;
  // When the oldest held job ran; reset when the held jobs are answered.
  std::optional<std::chrono::steady_clock::time_point> held_since_;
  bool shared_open_ = false;
  std::vector<std::size_t> shared_jobs_;  // held_ indices
};

}  // namespace vurn::storage
