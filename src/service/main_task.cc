#include "service/main_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/history/history_guard.h"
#include "app/playback/player_context.h"
#include "platform/camera/camera_worker.h"
#include "platform/files/folder_watch.h"
#include "platform/log/discarded_result.h"
#include "platform/log/log.h"
#include "runtime/blocking.h"
#include "runtime/notify.h"
#include "runtime/timer.h"
#include "service/executor.h"
#include "service/service_logger.h"

namespace vurn::service {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

using Time = runtime::Clock::SteadyTime;

constexpr auto kBeat = std::chrono::seconds(1);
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
asio::awaitable<void> lease_duty(ServiceContext& context, control::LeaseInstant now) {
  if (!context.leases) co_return;
  auto expired = context.leases->expire(now);
  // Idle (no lapsed lease, no preview): nothing to look up.
  if (expired.connections.empty() && !expired.preview && !context.leases->preview_held()) co_return;
  bool interrupted = false;
  if (auto core = context.core()) {
    auto state = co_await app::playback::PlayerContext(*core).delivery.lock();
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

// The periodic duties, each when it has work. Once a minute one step of
// the mail credential clean-up runs. The redirected process logs are looked
// at on the beat after one of them was written (and once at start); where
// their folder cannot be watched, on every beat. Client leases lapse when
// the first of them expires; while the preview lease is held it is looked at
// on every beat, since its owner may hide or go and the session may lock.
asio::awaitable<void> run_duties(MainTaskInput& input) {
  using namespace asio::experimental::awaitable_operators;
  const runtime::Clock& clock = *input.clock;
  control::Leases* leases = input.context ? input.context->leases.get() : nullptr;
  platform::FolderWatch log_watch(input.log_dir, std::vector<std::string>(kProcessLogs.begin(), kProcessLogs.end()));
  asio::posix::stream_descriptor log_events(co_await asio::this_coro::executor);
  if (log_watch.valid()) log_events.assign(log_watch.fd());
  // The watch owns the descriptor; the reactor only lets go of it.
  struct Release {
    asio::posix::stream_descriptor& events;
    ~Release() {
      if (events.is_open()) (void)events.release();
    }
  } release{log_events};
  runtime::Notify never;  // stands in for what is not there

  const Time start = clock.steady_now();
  Time next_long_duty = start;
  std::optional<Time> logs_due = start;
  std::optional<Time> preview_due;
  while (!input.stop->raised()) {
    const Time now = clock.steady_now();
    if (now >= next_long_duty) {
      co_await long_duty(*input.core);
      next_long_duty += kLongDuty;
      continue;
    }
    if (logs_due && now >= *logs_due) {
      (void)log_watch.take_touched();
      trim_process_logs(input.log_dir);
      logs_due.reset();
      if (!log_watch.valid()) logs_due = runtime::next_beat(now, kBeat);
      continue;
    }
    const std::optional<Time> lapse = leases ? leases->next_client_expiry() : std::nullopt;
    if ((lapse && now >= *lapse) || (preview_due && now >= *preview_due)) {
      co_await lease_duty(*input.context, now);
      preview_due.reset();
      continue;
    }
    if (!preview_due && leases && leases->preview_held()) preview_due = runtime::next_beat(now, kBeat);

    Time wake = next_long_duty;
    for (const auto& due : {logs_due, lapse, preview_due}) {
      if (due) wake = std::min(wake, *due);
    }
    runtime::Notify& lease_added = leases ? leases->added() : never;
    const bool watching = log_events.is_open() && !logs_due;
    auto log_written = [&]() -> asio::awaitable<void> {
      if (!watching) {
        co_await never.wait();
        co_return;
      }
      boost::system::error_code failed;
      co_await log_events.async_wait(asio::posix::descriptor_base::wait_read,
                                     asio::redirect_error(asio::use_awaitable, failed));
      // A watch that fails says nothing more: the logs go back to the beat.
      if (failed && failed != asio::error::operation_aborted) (void)log_events.release();
    };
    // Named locals: g++ 12 may destroy a temporary of a co_await expression twice.
    auto timer = clock.wait_until(wake);
    auto stopped = input.stop->wait();
    auto added = lease_added.wait();
    auto written = log_written();
    (void)co_await (std::move(timer) || std::move(stopped) || std::move(added) || std::move(written));
    if (!log_events.is_open() || !log_watch.valid()) {
      if (log_events.is_open()) (void)log_events.release();
      if (!logs_due) logs_due = runtime::next_beat(clock.steady_now(), kBeat);
    } else if (!logs_due && log_watch.take_touched()) {
      logs_due = runtime::next_beat(clock.steady_now(), kBeat);
    }
  }
}

}  // namespace

asio::awaitable<MainTaskOutput> service_main_task(MainTaskInput input) {
  const auto executor = co_await asio::this_coro::executor;
  runtime::TaskSet connections(executor);
  AcceptLoop loop;
  auto accept_strand = asio::make_strand(executor);
  asio::co_spawn(accept_strand, accept_clients(input.endpoint, input.server, connections, loop, *input.stop),
                 [&loop](std::exception_ptr) { loop.ended.notify_one(); });

  co_await run_duties(input);

  co_await input.core->begin_stop();
  // No further client is accepted.
  loop.stopping.store(true);
  asio::post(accept_strand, [&endpoint = input.endpoint] {
    boost::system::error_code ignored;
    endpoint.acceptor.close(ignored);
  });
  co_await loop.ended.wait();
  // Requests under way end on their open connections, so that one that
  // stored something is answered; new ones meet the stopping core.
  (void)co_await input.server->pending_answers.settled(Clock::now() + kAnswerGrace);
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
