#include "storage/database/job_batch.h"

#include <utility>

namespace vurn::storage {

JobBatch::JobBatch(sqlite::Connection& connection) : connection_(connection), log_(connection) {
  held_.reserve(kMaxJobs);
}

void JobBatch::run(QueuedJob job) {
  if (!job.framed) {
    close();
    job.raw(connection_);
    (void)log_.flush();  // nobody awaits a raw job; the next batch's flush reports a lasting failure
    return;
  }
  const bool ends = job.framed->ends_batch();
  const bool ran = job.framed->run(connection_);
  held_.push_back(Held{std::move(job.framed), ran});
  if (ends || held_.size() >= kMaxJobs) close();
}

void JobBatch::close() {
  if (held_.empty()) return;
  auto flushed = log_.flush();
  // One closing step per fence slot; a batch nearly always has one.
  std::vector<std::pair<const FenceSlot*, Result<void>>> leaves;
  auto leave_of = [&](const JobContext& context) -> const Result<void>& {
    for (const auto& [slot, leave] : leaves) {
      if (slot == context.fence_slot.get()) return leave;
    }
    auto leave = flushed ? job_frame_leave(connection_, context, watermark_)
                         : job_frame_leave_failed(context, flushed.error());
    return leaves.emplace_back(context.fence_slot.get(), std::move(leave)).second;
  };
  for (auto& held : held_) {
    if (held.ran) (void)leave_of(held.job->context());
  }
  static const Result<void> kNothingToCover;
  for (auto& held : held_) held.job->finish(held.ran ? leave_of(held.job->context()) : kNothingToCover);
  held_.clear();
}

}  // namespace vurn::storage
