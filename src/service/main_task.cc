#include "service/main_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

#include "platform/log.h"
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

// The periodic duties: the redirected process logs are trimmed once a
// second; once a minute one step of the mail credential clean-up runs. The
// lease and camera-preview duties are not built yet.
void short_duty(const std::string& log_dir) { trim_process_logs(log_dir); }

asio::awaitable<void> long_duty(MainTaskCore& core) {
  if (auto collected = co_await core.collect_mail_credentials(); !collected) {
    platform::log(platform::LogLevel::warn, kServiceTarget, "MAIL_CREDENTIAL_CLEANUP_PENDING; detail=redacted");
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
    if (!co_await input.server->request_tasks->drain(Clock::now() + kControlDrainDeadline)) {
      platform::log(platform::LogLevel::warn, kServiceTarget, "CONTROL_DRAIN_DEADLINE; effect=unknown");
    }
  }
  if (!co_await input.core->wait_tasks(Clock::now() + kWorkerDrainDeadline)) {
    platform::log(platform::LogLevel::warn, kServiceTarget, "WORKER_DRAIN_DEADLINE; effect=unknown");
  }
  co_await input.core->final_fence();
  input.core->cancel_playback();
  teardown_native_shell(*input.context);
  co_return MainTaskOutput{input.core->take_database(), loop.failed.load()};
}

}  // namespace vurn::service
