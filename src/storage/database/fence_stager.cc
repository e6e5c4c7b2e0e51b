#include "storage/database/fence_stager.h"

#include <system_error>
#include <utility>

#include "platform/random_uuid.h"
#include "platform/thread_name.h"

namespace vurn::storage {

FenceStager::~FenceStager() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  to_thread_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FenceStager::start(std::shared_ptr<replay_fence::ReplayFenceState> fence, replay_fence::FenceStage stage) {
  if (!thread_.joinable() && !inline_) {
    try {
      thread_ = std::thread([this] { thread_main(); });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  {
    std::lock_guard lock(mutex_);
    fence_ = std::move(fence);
    stage_ = std::move(stage);
    staged_.reset();
    pending_ = !inline_;
    begun_ = true;
  }
  if (!inline_) to_thread_.notify_one();
}

std::optional<replay_fence::StagedFence> FenceStager::finish() {
  std::unique_lock lock(mutex_);
  if (!begun_) return std::nullopt;
  begun_ = false;
  if (inline_) {
    staged_.emplace(fence_->control_dir->stage(stage_.content));
  } else {
    to_caller_.wait(lock, [this] { return staged_.has_value(); });
  }
  auto staged = std::move(*staged_);
  staged_.reset();
  fence_.reset();
  if (!staged) return std::nullopt;
  return replay_fence::StagedFence{std::move(stage_), std::move(*staged)};
}

void FenceStager::retire(platform::UniqueFd file) {
  if (!file.valid()) return;
  {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
      retired_.push_back(std::move(file));
    }
  }
  // Without the thread, `file` closes here.
  to_thread_.notify_one();
}

void FenceStager::thread_main() {
  platform::set_current_thread_name("vurn-fence");
  std::unique_lock lock(mutex_);
  for (;;) {
    to_thread_.wait(lock, [this] { return pending_ || !retired_.empty() || stopping_; });
    if (pending_) {
      pending_ = false;
      auto fence = fence_;
      const std::string content = stage_.content;
      lock.unlock();
      auto staged = fence->control_dir->stage(content);
      lock.lock();
      staged_.emplace(std::move(staged));
      to_caller_.notify_one();
    } else if (!retired_.empty()) {
      std::vector<platform::UniqueFd> closing;
      closing.swap(retired_);
      lock.unlock();
      closing.clear();
      lock.lock();
    } else {
      break;
    }
  }
  lock.unlock();
  platform::release_thread_crypto_state();
}

}  // namespace vurn::storage
