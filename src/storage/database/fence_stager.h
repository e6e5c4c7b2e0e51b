#pragma once
// FenceStager: the thread that writes and flushes the replay fence's next
// content to a temporary file while the database thread flushes the log, so
// that the two flushes overlap; the database thread then puts the file in
// place, after the log is durable, through the fence's advance. The thread
// starts on the first stage; where it cannot start, finish() stages on the
// caller's thread. Between stages the thread also closes the files the
// fence's writes replaced (retire()), since that last close frees them on
// disk and takes as long as a flush. Database thread only (one start, then
// one finish; retire at any time).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/database/replay_fence/replay_fence.h"

namespace vurn::storage {

class FenceStager {
 public:
  FenceStager() = default;
  FenceStager(const FenceStager&) = delete;
  FenceStager& operator=(const FenceStager&) = delete;
  ~FenceStager();

  // Begins staging the content of `stage` in the fence's held directory
  // (the fence has one: see replay_fence::fence_content_to_stage).
  void start(std::shared_ptr<replay_fence::ReplayFenceState> fence, replay_fence::FenceStage stage);
  // Waits for the stage begun last; absent when it failed (the advance then
  // writes the file itself) or none was begun.
  std::optional<replay_fence::StagedFence> finish();
  // Closes `file` on the thread, or here when there is none.
  void retire(platform::UniqueFd file);

 private:
  void thread_main();

  std::mutex mutex_;
  std::condition_variable to_thread_;
  std::condition_variable to_caller_;
  std::shared_ptr<replay_fence::ReplayFenceState> fence_;
  replay_fence::FenceStage stage_;
  std::optional<Result<platform::StagedFile>> staged_;
  std::vector<platform::UniqueFd> retired_;
  bool pending_ = false;
  bool begun_ = false;
  bool stopping_ = false;
  bool inline_ = false;
  std::thread thread_;
};

}  // namespace vurn::storage
