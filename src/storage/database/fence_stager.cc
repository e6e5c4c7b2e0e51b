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

void FenceStager::start(std::shared_ptr<replay_fence::ReplayFenceState> fence, std::string content) {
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
    content_ = std::move(content);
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
    staged_.emplace(fence_->control_dir->stage(content_));
  } else {
    to_caller_.wait(lock, [this] { return staged_.has_value(); });
  }
  auto staged = std::move(*staged_);
  staged_.reset();
  fence_.reset();
  if (!staged) return std::nullopt;
  return replay_fence::StagedFence{std::move(content_), std::move(*staged)};
}

void FenceStager::thread_main() {
  platform::set_current_thread_name("vurn-fence");
  std::unique_lock lock(mutex_);
  for (;;) {
    to_thread_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) break;
    pending_ = false;
    auto fence = fence_;
    const std::string content = content_;
    lock.unlock();
    auto staged = fence->control_dir->stage(content);
    lock.lock();
    staged_.emplace(std::move(staged));
    to_caller_.notify_one();
  }
  lock.unlock();
  platform::release_thread_crypto_state();
}

}  // namespace vurn::storage
