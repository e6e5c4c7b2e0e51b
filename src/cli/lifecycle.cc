#include "cli/lifecycle.h"

#include <optional>
#include <utility>

#include "app/lifecycle/service_start.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/bound_task.h"
#include "platform/installation/ownership.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_path.h"

namespace vurn::lifecycle {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;

json::Value already_stopped() { return json::Object{{"already_stopped", true}, {"state", "stopped"}}; }

// The lock is only probed, never kept.
bool executor_lock_free(const std::string& data_dir) {
  return platform::try_lock_executor(data_dir, platform::kInstanceLockName).has_value();
}

}  // namespace

asio::awaitable<Result<json::Value>> stop_service(std::string data_dir, const cli::ClientEnvironment& environment,
                                                  StopTiming timing) {
  if (auto ok = platform::validate_private_path(data_dir); !ok) co_return std::unexpected(ok.error());
  // Only a missing directory counts as stopped; any other failure to look
  // at it is reported, never taken for a stop.
  auto present = platform::path_information_present(data_dir);
  if (!present) co_return std::unexpected(present.error());
  if (!*present) co_return already_stopped();
  auto binding = platform::installation::read_installation_binding(data_dir);
  if (!binding) co_return std::unexpected(binding.error());
  std::string data_path;
  if (*binding) {
    data_path = (*binding)->data_dir;
  } else {
    auto checked = platform::installation::check_pending_publication(data_dir);
    if (!checked) co_return std::unexpected(checked.error());
    data_path = std::move(*checked);
  }

  bool answered = false;
  {
    auto client = co_await cli::connect_client(data_path, environment);
    if (!client) {
      auto still = platform::path_information_present(data_path);
      if (!still) co_return std::unexpected(still.error());
      if (!*still) co_return already_stopped();
      if (!executor_lock_free(data_path)) {
        co_return fail("Executor exists but control is unavailable; stop is not confirmed");
      }
      co_return already_stopped();
    }
    json::Value empty(json::Object{});
    auto stopped = co_await cli::send_request(*client, "service.stop", std::move(empty));
    answered = stopped.has_value();
  }

  const runtime::Clock& clock = environment.clock();
  const runtime::Clock::SteadyTime deadline = clock.steady_now() + timing.confirm;
  while (true) {
    if (executor_lock_free(data_path)) co_return json::Value(json::Object{{"state", "stopped"}});
    if (clock.steady_now() >= deadline) break;
    co_await clock.wait_until(clock.steady_now() + timing.probe);
  }
  if (answered) co_return fail("Stop requested but executor has not released storage; do not start another executor");
  co_return fail("Stop outcome is unconfirmed and storage is still owned; inspect logs before another start");
}

asio::awaitable<Result<json::Value>> run_command(std::string data_dir, std::span<const std::string> words,
                                                 const cli::ClientEnvironment& environment, LaunchOptions launch) {
  const std::string action = words.size() == 2 ? words[1] : std::string();
  if (action == "stop") co_return co_await stop_service(std::move(data_dir), environment);
  if (action == "restart") {
    auto stopped = co_await stop_service(data_dir, environment);
    if (!stopped) co_return std::unexpected(stopped.error());
  }
  StartOptions options{std::move(data_dir), std::move(launch.resources), std::move(launch.service_binary),
                       std::move(launch.gui_app), launch.no_workers, launch.platform_ui, true};
  StartHooks hooks{environment.platform, nullptr};
  co_return co_await start_service(std::move(options), std::move(hooks));
}

std::string stopped_unit_text(const platform::installation::UnitStop& stop) {
  const std::string result = stop.result.empty() ? std::string(stop.restarting ? "stopped" : "failed") : stop.result;
  if (stop.restarting) {
    return "Service is stopped: its user unit stopped (" + result +
           ") and its manager starts it again within a minute; start it now with: vurn service start";
  }
  const std::string next = stop.login_start ? "is not started again until the next log-in"
                                            : "is not started again (autostart is off)";
  return "Service is stopped: its user unit failed (" + result + ") and " + next +
         "; start it with: vurn service start";
}

}  // namespace vurn::lifecycle
