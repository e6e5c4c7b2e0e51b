#include "service/main_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <atomic>

#include "app/history/history_guard.h"
#include "platform/camera/camera_worker.h"
#include "platform/discarded_result.h"
#include "platform/log.h"
#include "runtime/blocking.h"
#include "runtime/notify.h"
#include "runtime/timer.h"
#include "service/executor.h"
#include "service/service_logger.h"

namespace vurn::service {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto kShortDuty = std::chrono::seconds(1);
constexpr auto kLongDuty = std::chrono::seconds(60);

// The accept loop as a task of its own, and how it ended.
struct AcceptLoop {
  std::atomic<bool> stopping{false};
  std::atomic<bool> failed{false};
  runtime::Notify ended;
};

asio::awaitable<void> accept_clients(control::ControlEndpoint& endpoint,
                                     std::shared_ptr<control::ControlServerState> server,
                                     runtime::TaskSet& connections, AcceptLoop& loop, StopSignal& stop) {
  co_await control::serve_control_endpoint(endpoint, std::move(server), connections);
  if (!loop.stopping.load()) {
    platform::log(platform::LogLevel::error, kServiceTarget, "PIPE_ACCEPT_FAILED; detail=redacted");
    loop.failed.store(true);
    stop.raise();
  }
}

constexpr auto kCameraStopDeadline = std::chrono::seconds(2);

// The periodic duties: the redirected process logs are trimmed once a
// second; once a minute one step of the mail credential clean-up runs. Leases
// lapse on the one-second beat.
void short_duty(const std::string& log_dir) { trim_process_logs(log_dir); }

asio::awaitable<void> long_duty(MainTaskCore& core) {
  if (auto collected = co_await core.collect_mail_credentials(); !collected) {
    platform::log(platform::LogLevel::warn, kServiceTarget, "MAIL_CREDENTIAL_CLEANUP_PENDING; detail=redacted");
  }
}

void cancel_preview(const std::optional<control::PreviewLease>& taken) {
  if (taken) {
    platform::discard_result("cancel_camera_for_session_state",
                             platform::camera::cancel_camera_for_session_state(taken->session_id));
  }
}

// Lapsed leases go with their connections' history unlocks; a locked
// session takes the preview whatever its lease.
asio::awaitable<void> lease_duty(ServiceContext& context) {
  if (!context.leases) co_return;
  auto expired = context.leases->expire(control::LeaseClock::now());
  // Idle (no lapsed lease, no preview): nothing to look up.
  if (expired.connections.empty() && !expired.preview && !context.leases->preview_held()) co_return;
  bool interrupted = false;
  if (auto core = context.core()) {
    auto state = co_await core->delivery.lock();
    if (state) {
      for (const auto& id : expired.connections) app::history::forget_history_unlock((*state)->history_lock, id);
      interrupted = (*state)->presence.locked;
    }
  }
  cancel_preview(expired.preview);
  if (interrupted) cancel_preview(context.leases->take_preview());
}

// Any preview or capture ends; the worker closes the camera.
asio::awaitable<void> stop_camera() {
  using namespace asio::experimental::awaitable_operators;
  auto cancel = [] {
    platform::discard_result("cancel_camera_for_session_state",
                             platform::camera::cancel_camera_for_session_state(std::nullopt));
    if (platform::camera::camera_worker_running()) {
      (void)platform::camera::camera_request(platform::camera::CameraKind::stop);
    }
    return true;
  };
  // Named locals: g++ 12 may destroy a temporary of a co_await expression twice.
  auto cancelled = runtime::run_blocking(std::move(cancel));
  auto deadline = runtime::sleep_for(kCameraStopDeadline);
  (void)co_await (std::move(cancelled) || std::move(deadline));
}

}  // namespace

asio::awaitable<MainTaskOutput> service_main_task(MainTaskInput input) {
  const auto executor = co_await asio::this_coro::executor;
  runtime::TaskSet connections(executor);
  AcceptLoop loop;
  auto accept_strand = asio::make_strand(executor);
  asio::co_spawn(accept_strand, accept_clients(input.endpoint, input.server, connections, loop, *input.stop),
                 [&loop](std::exception_ptr) { loop.ended.notify_one(); });

  auto next_duty = runtime::next_beat(Clock::now(), kShortDuty);
  auto next_long_duty = Clock::now();
  while (!input.stop->raised()) {
    if (Clock::now() >= next_long_duty) {
      co_await long_duty(*input.core);
      next_long_duty += kLongDuty;
      continue;
    }
    if (Clock::now() >= next_duty) {
      short_duty(input.log_dir);
      co_await lease_duty(*input.context);
      next_duty += kShortDuty;
      continue;
    }
    const auto next = std::min(next_duty, next_long_duty);
    co_await input.stop->wait_for(std::max<Clock::duration>(next - Clock::now(), Clock::duration::zero()));
  }

  co_await input.core->begin_stop();
  // No further client is accepted.
  loop.stopping.store(true);
  asio::post(accept_strand, [&endpoint = input.endpoint] {
    boost::system::error_code ignored;
    endpoint.acceptor.close(ignored);
  });
  co_await loop.ended.wait();
  connections.abort_all();
  co_await connections.drain(Clock::now() + std::chrono::hours(24));
  if (input.server->request_tasks) {
    input.server->request_tasks->close();
    if (!co_await input.server->request_tasks->drain(Clock::now() + input.control_drain_deadline)) {
      platform::log(platform::LogLevel::warn, kServiceTarget, "CONTROL_DRAIN_DEADLINE; effect=unknown");
    }
  }
  if (!co_await input.core->wait_tasks(Clock::now() + kWorkerDrainDeadline)) {
    platform::log(platform::LogLevel::warn, kServiceTarget, "WORKER_DRAIN_DEADLINE; effect=unknown");
  }
  co_await input.core->final_fence();
  input.core->cancel_playback();
  co_await stop_camera();
  teardown_native_shell(*input.context);
  co_return MainTaskOutput{input.core->take_database(), loop.failed.load()};
}

}  // namespace vurn::service
