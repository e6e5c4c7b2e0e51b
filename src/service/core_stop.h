#pragma once
// The main task's view of the service core: its stop, the drain of its
// tasks, the last replay-fence job, the playback cancel and the database
// handle for the shutdown. Holds the core until the main task lets go.

#include <memory>

#include "app/core/app_core.h"
#include "service/main_task.h"

namespace vurn::service {

class CoreStop final : public MainTaskCore {
 public:
  explicit CoreStop(std::shared_ptr<app::core::AppCore> core) : core_(std::move(core)) {}

  boost::asio::awaitable<void> begin_stop() override;
  boost::asio::awaitable<bool> wait_tasks(std::chrono::steady_clock::time_point deadline) override;
  boost::asio::awaitable<void> final_fence() override;
  void cancel_playback() override;
  boost::asio::awaitable<Result<void>> collect_mail_credentials() override;
  // A copy of the core's handle; the core itself is let go.
  std::optional<storage::Database> take_database() override;

 private:
  std::shared_ptr<app::core::AppCore> core_;
};

}  // namespace vurn::service
