#pragma once
// FenceStager: the thread that writes and flushes the replay fence's next
// content to a temporary file while the database thread flushes the log, so
// that the two flushes overlap; the database thread then puts the file in
// place, after the log is durable, through the fence's advance. The thread
// starts on the first stage; where it cannot start, finish() stages on the
// caller's thread. Once a staged write was answered (retire()), the thread
// closes the file it replaced, since that last close frees it on disk and
// takes as long as a flush, and when no spare is left makes kSpares spare
// temporary files for the next stages (PrivateDirectory::prepare), whose
// flush then writes only the content; the spares are kept with the
// directory they were made in and used while the fence still holds that
// directory. Database thread only (one start, then one finish; retire at
// any time).

#include <condition_variable>
#include <deque>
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
  // After the answers of a batch whose write was staged: closes `file` (the
  // one that write replaced; may be invalid) and makes the spare for the
  // next stage, on the thread; without the thread `file` closes here.
  void retire(platform::UniqueFd file);

 private:
  void thread_main();
  // The stage itself, into the spare when it was made in `dir`.
  [[nodiscard]] Result<platform::StagedFile> stage_in(const std::shared_ptr<const platform::PrivateDirectory>& dir,
                                                      const std::string& content);

  std::mutex mutex_;
  std::condition_variable to_thread_;
  std::condition_variable to_caller_;
  std::shared_ptr<const platform::PrivateDirectory> dir_;
  replay_fence::FenceStage stage_;
  std::optional<Result<platform::StagedFile>> staged_;
  std::vector<platform::UniqueFd> retired_;
  bool pending_ = false;
  bool answered_ = false;
  bool begun_ = false;
  bool stopping_ = false;
  bool inline_ = false;
  // Spares made at once: one flush of the file system's journal for all.
  static constexpr std::size_t kSpares = 8;
  // The thread's own: the spares, and the directory they lie in (declared
  // first, so that it outlives them).
  std::shared_ptr<const platform::PrivateDirectory> spare_dir_;
  std::deque<platform::SpareFile> spares_;
  std::thread thread_;
};

}  // namespace vurn::storage
