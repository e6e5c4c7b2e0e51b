#pragma once
// Stopping the service from outside: the answer to "service.stop" is not
// trusted; the stop is confirmed only by the executor lock becoming free.
// Runs on the caller's async runtime.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <span>
#include <string>

#include "cli/execute.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::lifecycle {

struct StopTiming {
  std::chrono::milliseconds confirm{10'000};  // after "service.stop" was answered or failed
  std::chrono::milliseconds probe{100};
};

// {"already_stopped": true, "state": "stopped"} or {"state": "stopped"}.
boost::asio::awaitable<Result<domain::json::Value>> stop_service(std::string data_dir,
                                                                 const cli::ClientEnvironment& environment,
                                                                 StopTiming timing = {});

// service stop, start or restart (the second word).
boost::asio::awaitable<Result<domain::json::Value>> run_command(std::string data_dir,
                                                                std::span<const std::string> words,
                                                                const cli::ClientEnvironment& environment);

}  // namespace vurn::lifecycle
