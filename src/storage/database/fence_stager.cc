#include "storage/database/fence_stager.h"

#include <system_error>
#include <utility>

#include "platform/process/thread_name.h"
#include "platform/protection/random_uuid.h"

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
    dir_ = fence->control_dir;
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
    staged_.emplace(dir_->stage(stage_.content));
  } else {
    to_caller_.wait(lock, [this] { return staged_.has_value(); });
  }
  auto staged = std::move(*staged_);
  staged_.reset();
  dir_.reset();
  if (!staged) return std::nullopt;
  return replay_fence::StagedFence{std::move(stage_), std::move(*staged)};
}

void FenceStager::retire(platform::UniqueFd file) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;  // `file` closes here
    if (file.valid()) retired_.push_back(std::move(file));
    answered_ = true;
  }
  to_thread_.notify_one();
}

void FenceStager::thread_main() {
  platform::set_current_thread_name("vurn-fence");
  std::unique_lock lock(mutex_);
  // The directory and size of the spare the next stage wants, once the
  // answers of the last one went.
  std::shared_ptr<const platform::PrivateDirectory> wanted_dir;
  std::size_t wanted_size = 0;
  for (;;) {
    to_thread_.wait(lock, [this] { return pending_ || answered_ || stopping_; });
    if (pending_) {
      pending_ = false;
      auto dir = dir_;
      const std::string content = stage_.content;
      lock.unlock();
      auto staged = stage_in(dir, content);
      lock.lock();
      staged_.emplace(std::move(staged));
      to_caller_.notify_one();
      wanted_dir = std::move(dir);
      wanted_size = content.size();
    } else if (answered_) {
      answered_ = false;
      std::vector<platform::UniqueFd> closing;
      closing.swap(retired_);
      auto dir = std::exchange(wanted_dir, nullptr);
      lock.unlock();
      closing.clear();
      // The next content is nearly always as long. Made now, while the
      // database thread runs the next jobs, its flush keeps clear of the
      // log's and the fence's own.
      if (dir && spares_.empty()) {
        if (auto made = dir->prepare(wanted_size, kSpares)) {
          spare_dir_ = std::move(dir);
          for (auto& spare : *made) spares_.push_back(std::move(spare));
        }
      }
      lock.lock();
    } else {
      break;
    }
  }
  lock.unlock();
  spares_.clear();
  spare_dir_.reset();
  platform::release_thread_crypto_state();
}

Result<platform::StagedFile> FenceStager::stage_in(const std::shared_ptr<const platform::PrivateDirectory>& dir,
                                                   const std::string& content) {
  if (!spares_.empty() && spare_dir_ == dir) {
    platform::SpareFile spare = std::move(spares_.front());
    spares_.pop_front();
    return dir->stage(content, std::move(spare));
  }
  // The spares of a directory the fence let go of go with it.
  spares_.clear();
  spare_dir_.reset();
  return dir->stage(content);
}

}  // namespace vurn::storage
