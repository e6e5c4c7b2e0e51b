/*
 * Implements the checks before a database job's body and the replay fence's advance after it. Both
 * sides meet in the fence slot: a failed flush marks the installed fence through
 * job_frame_leave_failed, and from then on job_frame_check refuses jobs that share it. A context
 * without a slot, or a slot with no fence installed yet, passes through without an advance.
 */
#include "storage/database/job_frame.h"

#include "storage/config/config_store.h"
#include "storage/database/discarded_result.h"
#include "storage/database/replay_fence/replay_fence.h"

namespace vurn::storage {

Result<void> job_frame_enter(sqlite::Connection&, const JobContext& context) { return job_frame_check(context); }

Result<void> job_frame_check(const JobContext& context) {
  // Checked before the fence slot, which a refused job never touches.
  if (context.config_store && context.config_store->is_out_of_sync()) return fail(kIndexStaleText);
  if (!context.fence_slot) return {};
  auto slot = context.fence_slot->lock();
  if (!slot) return fail(kFenceStateUnavailableText);
  // A reference into the slot, valid only while `slot` holds the lock.
  const auto& fence = **slot;
  if (fence && fence->failed.load()) return fail(kFenceUnavailableText);
  return {};
}

Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context) {
  replay_fence::WatermarkQueries queries;
  return job_frame_leave(connection, context, queries);
}

Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context,
                             replay_fence::WatermarkQueries& queries) {
  // A null staged write leaves the advance to produce the fence file itself.
  return job_frame_leave(connection, context, queries, nullptr);
}

Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context,
                             replay_fence::WatermarkQueries& queries, replay_fence::StagedFence* staged) {
  if (!context.fence_slot) return {};
  auto slot = context.fence_slot->lock();
  if (!slot) return fail(kFenceStateUnavailableText);
  const auto& fence = **slot;
  if (!fence) return {};
  std::optional<replay_fence::StagedFence> mine;
  // Taken over only once a fence is known to be there; the early returns above leave the caller's
  // staged write untouched.
  if (staged) mine.emplace(std::move(*staged));
  return replay_fence::advance_replay_fence(*fence, connection, queries, std::move(mine));
}

Result<void> job_frame_leave_failed(const JobContext& context, Error error) {
  if (context.fence_slot) {
    auto slot = context.fence_slot->lock();
    if (!slot) return fail(kFenceStateUnavailableText);
    // Set under the slot's lock, which job_frame_check also holds when it reads the flag.
    if (const auto& fence = **slot) fence->failed.exchange(true);
  }
  return std::unexpected(std::move(error));
}

void job_frame_leave_unanswered(sqlite::Connection& connection, const JobContext& context) {
  if (!context.fence_slot) return;
  // The copied pointer keeps the fence alive after the inner block releases the lock, so the
  // advance does not hold up others who need the slot.
  std::shared_ptr<replay_fence::ReplayFenceState> fence;
  {
    auto slot = context.fence_slot->lock();
    if (!slot) return;
    fence = **slot;
  }
  if (fence) discard_result("advance_replay_fence", replay_fence::advance_replay_fence(*fence, connection));
}

}  // namespace vurn::storage
