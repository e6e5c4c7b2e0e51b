#pragma once
// The main task's view of the service core: its stop, the drain of its
// tasks, the last replay-fence job, the playback cancel and the database
// handle for the shutdown. Its parts share the core's ownership, so that the
// core lives until the main task lets go.

#include <functional>
#include <memory>
#include <optional>

#include "app/tasks/task_registry.h"
#include "service/main_task.h"

namespace vurn::app::core {
class AppCore;
}
namespace vurn::app::playback {
class AudioWorker;
}

namespace vurn::service {

// What of the core the main task stops, drains and lets go of: `begin_stop`
// holds the core and `audio` shares its ownership, so the core lives as long
// as they do.
struct CoreStopParts {
  std::function<boost::asio::awaitable<void>()> begin_stop;  // the core's one-way stop
  std::shared_ptr<app::tasks::TaskRegistry> tasks;           // the core's tasks
  std::shared_ptr<app::playback::AudioWorker> audio;         // the core's player
  std::optional<storage::Database> db;                       // a copy of the core's handle
};

// The stop parts of `core` (made with the workers, in workers.cc).
CoreStopParts core_stop_parts(std::shared_ptr<app::core::AppCore> core);

class CoreStop final : public MainTaskCore {
 public:
  // Empty parts: no core (every step does nothing).
  explicit CoreStop(CoreStopParts parts) : parts_(std::move(parts)) {}

  boost::asio::awaitable<void> begin_stop() override;
  boost::asio::awaitable<bool> wait_tasks(std::chrono::steady_clock::time_point deadline) override;
  boost::asio::awaitable<void> final_fence() override;
  void cancel_playback() override;
  boost::asio::awaitable<Result<void>> collect_mail_credentials() override;
  // A copy of the core's handle; every part of the core is let go.
  std::optional<storage::Database> take_database() override;

 private:
  CoreStopParts parts_;
};

}  // namespace vurn::service
