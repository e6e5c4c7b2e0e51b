#pragma once
// JobBatch: the jobs the database thread runs between two closing steps.
// A framed job runs at once and holds its answer; close() flushes the
// write-ahead log once, advances each jobs' replay fence once (the batch's
// step 4 of the frame) and only then answers every held job, with one post
// to each executor that several of its callers share. When the flush
// or an advance fails, every job of the batch whose body ran answers that
// failure; their changes stay committed and the frame refuses later jobs.
// Database thread only; must not outlive the connection.
//
//   JobBatch batch(connection);
//   for (auto& job : received) batch.run(std::move(job));
//   batch.close();

#include "storage/database/db_job.h"
#include "storage/database/job_frame.h"
#include "storage/database/log_flush.h"
#include "storage/database/replay_fence/replay_fence.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vurn::storage {

class JobBatch {
 public:
  // A batch closes after this many framed jobs.
  static constexpr std::size_t kMaxJobs = 256;

  explicit JobBatch(sqlite::Connection& connection);

  // Runs a received job: a framed one joins the batch (closing it when the
  // job ends batches or the bound is reached); a raw one runs alone, after
  // the batch before it has closed, and its commits are flushed after it.
  void run(QueuedJob job);
  void close();
  // Held jobs whose commits still wait for the flush.
  bool flush_pending() const { return !held_.empty() && log_.pending(); }

 private:
  void deliver_held();

  struct Held {
    std::unique_ptr<FramedJob> job;
    bool ran;
  };

  sqlite::Connection& connection_;
  LogFlush log_;
  replay_fence::WatermarkQueries watermark_;
  std::vector<Held> held_;
};

}  // namespace vurn::storage
