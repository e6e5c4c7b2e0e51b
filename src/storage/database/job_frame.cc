#include "storage/database/job_frame.h"

#include "storage/config/config_store.h"
#include "storage/database/replay_fence/replay_fence.h"

namespace vurn::storage {

Result<void> job_frame_enter(sqlite::Connection&, const JobContext& context) {
  // Checked before the fence slot, which a refused job never touches.
  if (context.config_store && context.config_store->is_out_of_sync()) return fail(kIndexStaleText);
  if (!context.fence_slot) return {};
  auto slot = context.fence_slot->lock();
  if (!slot) return fail(kFenceStateUnavailableText);
  const auto& fence = **slot;
  if (fence && fence->failed.load()) return fail(kFenceUnavailableText);
  return {};
}

Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context) {
  if (!context.fence_slot) return {};
  auto slot = context.fence_slot->lock();
  if (!slot) return fail(kFenceStateUnavailableText);
  const auto& fence = **slot;
  if (!fence) return {};
  return replay_fence::advance_replay_fence(*fence, connection);
}

void job_frame_leave_unanswered(sqlite::Connection& connection, const JobContext& context) {
  if (!context.fence_slot) return;
  std::shared_ptr<replay_fence::ReplayFenceState> fence;
  {
    auto slot = context.fence_slot->lock();
    if (!slot) return;
    fence = **slot;
  }
  if (fence) (void)replay_fence::advance_replay_fence(*fence, connection);
}

}  // namespace vurn::storage
