#include "storage/database/job_batch.h"

#include <boost/asio/post.hpp>

#include <algorithm>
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
  for (auto& held : held_) held.job->settle(held.ran ? leave_of(held.job->context()) : kNothingToCover);
  deliver_held();
}

void JobBatch::deliver_held() {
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
