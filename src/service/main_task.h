#pragma once
// service_main_task: what runs beside the main thread's message loop once the
// service has started. It accepts control clients, runs its periodic duties
// when they have work (a process log written, a lease lapsing, the minute of
// the credential clean-up) and, when the stop signal is raised (or accepting fails), stops the
// core, stops accepting, lets the requests under way be answered (1 s), drains the connections, the control requests (3 s)
// and the core's tasks (3 s), runs a last replay-fence job, cancels playback
// and tears the native shell down, which ends the message loop.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "control/connection.h"
#include "control/endpoint.h"
#include "runtime/clock.h"
#include "service/service_context.h"
#include "service/stop_signal.h"
#include "storage/database/database.h"

namespace vurn::service {

// What the main task needs of the service core; the service run implements
// it over the core, tests with their own.
class MainTaskCore {
 public:
  virtual ~MainTaskCore() = default;
  // Marks the core stopping, stops playback and aborts the core's tasks.
  virtual boost::asio::awaitable<void> begin_stop() = 0;
  // True once every task of the core has ended; false at the deadline.
  virtual boost::asio::awaitable<bool> wait_tasks(std::chrono::steady_clock::time_point deadline) = 0;
  // A job that only checks and advances the replay fence; its outcome is discarded.
  virtual boost::asio::awaitable<void> final_fence() = 0;
  virtual void cancel_playback() = 0;
  // One step of the clean-up of the mail passwords the service owns, as a
  // database job; its failure text is never logged.
  virtual boost::asio::awaitable<Result<void>> collect_mail_credentials() = 0;
  // The database handle for the shutdown after the task; the core lets go of its own.
  virtual std::optional<storage::Database> take_database() = 0;
};

// How long the stop lets requests under way be answered before it closes their connections.
inline constexpr auto kAnswerGrace = std::chrono::seconds(1);
inline constexpr auto kControlDrainDeadline = std::chrono::seconds(3);
inline constexpr auto kWorkerDrainDeadline = std::chrono::seconds(3);

struct MainTaskInput {
  control::ControlEndpoint endpoint;
  std::shared_ptr<control::ControlServerState> server;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<ServiceContext> context;
  std::shared_ptr<MainTaskCore> core;
  std::string log_dir;
  // The clock of the duties' deadlines (the lease instants included).
  std::shared_ptr<const runtime::Clock> clock;
  // How long the stop waits for the request tasks.
  std::chrono::steady_clock::duration control_drain_deadline = kControlDrainDeadline;
};

struct MainTaskOutput {
  std::optional<storage::Database> database;
  bool accept_failed = false;
};

boost::asio::awaitable<MainTaskOutput> service_main_task(MainTaskInput input);

}  // namespace vurn::service
