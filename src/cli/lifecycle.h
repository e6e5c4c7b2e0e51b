#pragma once
// Stopping and starting the service from outside: the answer to
// "service.stop" is not trusted; the stop is confirmed only by the executor
// lock becoming free. A start is the shared start procedure
// (app/lifecycle/service_start.h). Runs on the caller's async runtime.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "cli/execute.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::platform::installation {
struct UnitStop;
}

namespace vurn::lifecycle {

struct StopTiming {
  std::chrono::milliseconds confirm{10'000};  // after "service.stop" was answered or failed
  std::chrono::milliseconds probe{100};
};

// {"already_stopped": true, "state": "stopped"} or {"state": "stopped"}.
boost::asio::awaitable<Result<domain::json::Value>> stop_service(std::string data_dir,
                                                                 const cli::ClientEnvironment& environment,
                                                                 StopTiming timing = {});

// The launch options of a start: explicit paths (with `resources`) and the
// isolated-test flags.
struct LaunchOptions {
  std::optional<std::string> resources;
  std::optional<std::string> service_binary;
  std::optional<std::string> gui_app;
  bool no_workers = false;
  bool platform_ui = false;
};

// service stop, start or restart (the second word). A start gives the start
// result; a restart stops, then starts and gives the start's result.
boost::asio::awaitable<Result<domain::json::Value>> run_command(std::string data_dir,
                                                                std::span<const std::string> words,
                                                                const cli::ClientEnvironment& environment,
                                                                LaunchOptions launch = {});

// What "service status" says of an installed service that is stopped while
// its user unit is failed or waits its restart: what starts it next, if
// anything, and the command that starts it now.
std::string stopped_unit_text(const platform::installation::UnitStop& stop);

}  // namespace vurn::lifecycle
